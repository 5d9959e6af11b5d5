#version 330 core
// GUI vertices: position in GUI pixels, texture coordinate, packed colour.
layout(location = 0) in vec2 a_position;
layout(location = 1) in vec2 a_texcoord0;
layout(location = 2) in vec4 a_color0;
uniform mat4 u_view_proj;
out vec2 v_texcoord0;
out vec4 v_color0;
void main() {
  v_texcoord0 = a_texcoord0;
  v_color0 = a_color0;
  gl_Position = u_view_proj * vec4(a_position, 0.0, 1.0);
}
