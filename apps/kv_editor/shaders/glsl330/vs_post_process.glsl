#version 330 core
// The full-screen quad in clip space.
layout(location = 0) in vec2 a_position;
out vec2 v_texcoord0;
void main() {
  v_texcoord0 = a_position * 0.5 + 0.5;
  gl_Position = vec4(a_position, 0.0, 1.0);
}
