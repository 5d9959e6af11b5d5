#version 330 core
// One scan dot per instance: a screen-space square of the dot's radius around its world
// position, coloured as the CPU colouring does.
layout(location = 0) in vec2 a_position;       // quad corner, -1..1
layout(location = 4) in vec4 i_data0;          // x, y, intensity, distance (mm)
layout(location = 5) in float i_echo;          // echo index 0..2
layout(location = 6) in uint i_color;          // packed colour (cluster scheme)
uniform mat4 u_view_proj;
uniform vec4 u_dot_view;    // radius px, 1 / width, 1 / height
uniform vec4 u_color_map;   // scheme, distance min, 1 / span, theme
uniform vec4 u_color_map2;  // intensity min, 1 / span, filter min t, filter max t
uniform vec4 u_echo_colors[3];
out vec2 v_corner;
out vec4 v_color0;

#include "color_map.glsl"

void main() {
  int scheme = int(u_color_map.x + 0.5);
  int theme = int(u_color_map.w + 0.5);
  int echo = clamp(int(i_echo + 0.5), 0, 2);
  vec4 base = u_echo_colors[echo];
  vec4 color = base;
  bool visible = true;
  if (scheme == 3) {
    color = vec4(float(i_color & 0xFFu), float((i_color >> 8) & 0xFFu),
                 float((i_color >> 16) & 0xFFu), float((i_color >> 24) & 0xFFu)) / 255.0;
  } else if (scheme == 1 || scheme == 2) {
    float value = scheme == 1 ? i_data0.w : i_data0.z;
    float lo_v = scheme == 1 ? u_color_map.y : u_color_map2.x;
    float inv = scheme == 1 ? u_color_map.z : u_color_map2.y;
    float t = inv > 0.0 ? (value - lo_v) * inv : 0.5;
    color = vec4(color_map(theme, t), base.a);
    float lo = clamp(u_color_map2.z, 0.0, 1.0);
    float hi = max(min(u_color_map2.w, 1.0), lo);
    visible = t >= lo && t <= hi;
  }
  v_corner = a_position;
  v_color0 = color;
  vec4 centre = u_view_proj * vec4(i_data0.xy, 0.0, 1.0);
  vec2 offset = a_position * u_dot_view.x * 2.0 * u_dot_view.yz;
  gl_Position = visible ? centre + vec4(offset * centre.w, 0.0, 0.0) : vec4(2.0, 2.0, 2.0, 1.0);
}
