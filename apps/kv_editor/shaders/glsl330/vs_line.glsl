#version 330 core
// Canvas vertices in world metres with a packed colour.
layout(location = 0) in vec3 a_position;
layout(location = 1) in vec4 a_color0;
uniform mat4 u_view_proj;
out vec4 v_color0;
void main() {
  v_color0 = a_color0;
  gl_Position = u_view_proj * vec4(a_position, 1.0);
}
