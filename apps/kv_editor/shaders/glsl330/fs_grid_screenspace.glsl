#version 330 core
// The canvas grid from uniforms alone: minor lines, major lines every `factor` minor steps, a
// dot at each minor crossing and the two axes. Output is premultiplied.
uniform vec4 u_grid_world;   // pan x, pan y, visible half-width, half-height (metres)
uniform vec4 u_grid_params;  // minor step (metres), minor steps per major line
uniform vec4 u_grid_color_dot;
uniform vec4 u_grid_color_minor;
uniform vec4 u_grid_color_major;
uniform vec4 u_grid_color_axis;
in vec2 v_ndc;
out vec4 o_color;

// Distance in pixels from the nearest line of the given spacing, per axis.
vec2 line_distance(vec2 world, vec2 px, float spacing) {
  vec2 f = abs(fract(world / spacing + 0.5) - 0.5) * spacing;
  return f / px;
}

vec4 over(vec4 dst, vec3 rgb, float a) { return vec4(rgb * a, a) + dst * (1.0 - a); }

void main() {
  vec2 world = u_grid_world.xy + v_ndc * u_grid_world.zw;
  vec2 px = max(fwidth(world), vec2(1e-9));
  float minor = u_grid_params.x;
  float major = minor * max(u_grid_params.y, 1.0);
  vec4 c = vec4(0.0);

  vec2 dm = line_distance(world, px, minor);
  float minor_cov = max(clamp(1.0 - dm.x, 0.0, 1.0), clamp(1.0 - dm.y, 0.0, 1.0));
  c = over(c, u_grid_color_minor.rgb, u_grid_color_minor.a * minor_cov);

  vec2 dM = line_distance(world, px, major);
  float major_cov = max(clamp(1.0 - dM.x, 0.0, 1.0), clamp(1.0 - dM.y, 0.0, 1.0));
  c = over(c, u_grid_color_major.rgb, u_grid_color_major.a * major_cov);

  float dot_cov = clamp(2.0 - length(dm), 0.0, 1.0);
  c = over(c, u_grid_color_dot.rgb, u_grid_color_dot.a * dot_cov);

  vec2 da = abs(world) / px;
  float axis_cov = max(clamp(1.5 - da.x, 0.0, 1.0), clamp(1.5 - da.y, 0.0, 1.0));
  c = over(c, u_grid_color_axis.rgb, u_grid_color_axis.a * axis_cov);
  o_color = c;
}
