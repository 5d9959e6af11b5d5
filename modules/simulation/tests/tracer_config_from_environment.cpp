// Every scene these tests make creates its ray-tracing device as KV_TEST_TRACER_CONFIG asks (see
// tracer_config_from_environment in raycast_test_support.h): the whole suite can run on the
// kernels another processor would get. Only this test program reads the variable.

#include "kv/simulation/scene.h"
#include "raycast_test_support.h"

namespace kv::simulation {
namespace {

const bool tracer_config_applied = [] {
  Scene::set_device_config_for_tests(testing::tracer_config_from_environment());
  return true;
}();

}  // namespace
}  // namespace kv::simulation
