#pragma once
// Sits in the simulation, below the scene: its sensor registry and crosstalk read the poses.

namespace kv::scene {

// Where a sensor of the scene stands and where its beam points right now. Crosstalk treats
// another sensor as a source when heading + phase points at the receiving sensor.
struct SensorPose {
  float x = 0.0F;      // metres, world
  float y = 0.0F;      // metres, world
  float angle = 0.0F;  // heading, radians
  float phase = 0.0F;  // beam direction relative to the heading, radians
};

}  // namespace kv::scene
