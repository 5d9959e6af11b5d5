#version 330 core
in vec2 v_corner;
in vec4 v_color0;
out vec4 o_color;
void main() {
  float r = length(v_corner);
  if (r > 1.0) discard;
  o_color = v_color0;
}
