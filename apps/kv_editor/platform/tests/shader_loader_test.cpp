// Shader files: stage by name, shared includes, embedded assets first, missing files logged.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/tests/settings_test_support.h"
#include "platform/embedded_assets.h"
#include "platform/gfx_null_backend.h"
#include "platform/shader_loader.h"

namespace kv::editor {
namespace {

// Lets the loader run without a graphics device: the renderer works on a null backend that keeps
// the shaders it is given, so a test can read back the stage and the source that load_shader
// passed on.
struct LoaderRig {
  LoaderRig() {
    auto b = std::make_unique<gfx::NullBackend>();
    // The pointer is taken before the move, which hands the backend to the renderer and leaves b
    // null. It stays good only while renderer lives.
    backend = b.get();
    gfx::Renderer::Limits small;
    small.transient_vertex_bytes = 1024;
    renderer = std::make_unique<gfx::Renderer>(std::move(b), 64, 64, small);
  }
  const gfx::NullBackend::Shader& shader(gfx::ShaderHandle h) const {
    return backend->shaders().at(h.idx);
  }
  gfx::NullBackend* backend = nullptr;
  std::unique_ptr<gfx::Renderer> renderer;
};

void write(const std::filesystem::path& path, const std::string& text) {
  // The temporary stream is closed at the end of this statement, so the text is in the file before
  // the loader opens it.
  std::ofstream(path, std::ios::binary) << text;
}

TEST(ShaderLoader, StageFollowsThePrefixAndIncludesAreExpanded) {
  const kv::test::TempDir dir;
  write(dir.path() / "common.glsl", "float shared_fn() { return 1.0; }");
  write(dir.path() / "vs_a.glsl", "#version 330 core\n#include \"common.glsl\"\nvoid main() {}\n");
  // Neither "F" nor "C" is GLSL; the null backend takes them as they are, which leaves the file
  // name's prefix as the only hint of the stage.
  write(dir.path() / "fs_a.glsl", "F");
  write(dir.path() / "cs_a.glsl", "C");
  LoaderRig rig;
  const auto vs = load_shader(*rig.renderer, dir.path() / "vs_a.glsl");
  const auto fs = load_shader(*rig.renderer, dir.path() / "fs_a.glsl");
  const auto cs = load_shader(*rig.renderer, dir.path() / "cs_a.glsl");
  ASSERT_TRUE(vs.valid() && fs.valid() && cs.valid());
  EXPECT_EQ(rig.shader(vs).stage, gfx::ShaderStage::vertex);
  EXPECT_EQ(rig.shader(fs).stage, gfx::ShaderStage::fragment);
  EXPECT_EQ(rig.shader(cs).stage, gfx::ShaderStage::compute);
  // The included text takes the place of the whole directive line. common.glsl has no newline at
  // its end, yet exactly one separates it from main.
  EXPECT_EQ(rig.shader(vs).source,
            "#version 330 core\nfloat shared_fn() { return 1.0; }\nvoid main() {}\n");
}

TEST(ShaderLoader, MissingFilesAndIncludesAreLoggedWithTheirPath) {
  const kv::test::TempDir dir;
  write(dir.path() / "vs_b.glsl", "#include \"absent.glsl\"\n");
  write(dir.path() / "fs_empty.glsl", "");
  // An include that climbs out of the folder makes the load fail as well, but adds no "shader not
  // found" line: four loads fail below and three messages are expected.
  write(dir.path() / "vs_c.glsl", "#include \"../escape.glsl\"\n");
  LoaderRig rig;
  kv::test::LogWatch log;
  EXPECT_FALSE(load_shader(*rig.renderer, dir.path() / "vs_none.glsl").valid());
  EXPECT_FALSE(load_shader(*rig.renderer, dir.path() / "vs_b.glsl").valid());
  // An existing file of no bytes fails in the same way, and with the same message, as one that is
  // absent.
  EXPECT_FALSE(load_shader(*rig.renderer, dir.path() / "fs_empty.glsl").valid());
  EXPECT_FALSE(load_shader(*rig.renderer, dir.path() / "vs_c.glsl").valid());
  EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                "shader not found: " + (dir.path() / "vs_none.glsl").string(),
                                "shader not found: " + (dir.path() / "absent.glsl").string(),
                                "shader not found: " + (dir.path() / "fs_empty.glsl").string()}));
  // A failed load must stop before the renderer, so the backend has seen no shader at all.
  EXPECT_TRUE(rig.backend->shaders().empty());
}

TEST(ShaderLoader, AnEmbeddedShaderIsTakenBeforeTheFile) {
  const kv::test::TempDir dir;
  const auto folder = dir.path() / "shaders" / "glsl330";
  std::filesystem::create_directories(folder);
  write(folder / "vs_d.glsl", "from file");
  // The asset name matches the path from "shaders" onwards, which is why the temporary folder
  // repeats that layout. The file's differing text shows which source won.
  register_embedded_asset("shaders/glsl330/vs_d.glsl", {'e', 'm', 'b'});
  LoaderRig rig;
  const auto h = load_shader(*rig.renderer, folder / "vs_d.glsl");
  // Unregistered before the assertion, because a failing ASSERT_TRUE returns from the test and
  // would leave the asset registered for the tests that follow.
  unregister_embedded_asset("shaders/glsl330/vs_d.glsl");
  ASSERT_TRUE(h.valid());
  // The three embedded bytes have no newline; the loaded source ends with one.
  EXPECT_EQ(rig.shader(h).source, "emb\n");
}

}  // namespace
}  // namespace kv::editor
