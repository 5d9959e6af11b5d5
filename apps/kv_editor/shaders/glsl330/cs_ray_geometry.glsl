#version 430 core
// Scan rays to line geometry: for every ray (three 32-byte echo records) six canvas vertices,
// one segment per echo slot: origin to the first echo, then echo to echo. An absent echo, or
// one the colour filter hides, gives a segment of zero alpha.
layout(local_size_x = 64) in;

layout(std430, binding = 0) readonly buffer RayInput { uint rays[]; };  // 24 words per ray
struct CanvasVertex {
  float x;
  float y;
  float z;
  uint color;
};
layout(std430, binding = 1) writeonly buffer RayOutput { CanvasVertex vertices[]; };

uniform vec4 u_scan_origin;  // x, y
uniform vec4 u_base_color;   // rgba 0..1
uniform vec4 u_echo_tint;    // second-echo lighten, third-echo lighten, second alpha, third alpha
uniform vec4 u_intensity;    // reference, 1 / ln(1 + max / reference), minimum alpha, ray count
uniform vec4 u_color_map;    // scheme, range min, 1 / span, theme
uniform vec4 u_color_map2;   // intensity min, 1 / span, filter min t, filter max t

#include "color_map.glsl"

uint pack(vec4 c) {
  uvec4 b = uvec4(clamp(c, 0.0, 1.0) * 255.0 + 0.5);
  return b.r | (b.g << 8) | (b.b << 16) | (b.a << 24);
}

void main() {
  uint ray = gl_GlobalInvocationID.x;
  if (float(ray) >= u_intensity.w) return;
  int scheme = int(u_color_map.x + 0.5);
  int theme = int(u_color_map.w + 0.5);
  vec2 prev = u_scan_origin.xy;
  for (int k = 0; k < 3; ++k) {
    uint w = ray * 24u + uint(k) * 8u;
    vec2 p = vec2(uintBitsToFloat(rays[w]), uintBitsToFloat(rays[w + 1u]));
    float intensity = uintBitsToFloat(rays[w + 2u]);
    float distance_mm = uintBitsToFloat(rays[w + 3u]);
    uint packed_color = rays[w + 4u];
    bool present = intensity > 0.0;
    vec4 color = u_base_color;
    if (k == 1) color.rgb = mix(color.rgb, vec3(1.0), u_echo_tint.x);
    if (k == 2) color.rgb = mix(color.rgb, vec3(1.0), u_echo_tint.y);
    float alpha = color.a * (k == 0 ? 1.0 : (k == 1 ? u_echo_tint.z : u_echo_tint.w));
    if (scheme == 3) {
      color = vec4(float(packed_color & 0xFFu), float((packed_color >> 8) & 0xFFu),
                   float((packed_color >> 16) & 0xFFu), float((packed_color >> 24) & 0xFFu)) / 255.0;
      alpha = color.a;
    } else if (scheme == 1 || scheme == 2) {
      float value = scheme == 1 ? distance_mm : intensity;
      float lo_v = scheme == 1 ? u_color_map.y : u_color_map2.x;
      float inv = scheme == 1 ? u_color_map.z : u_color_map2.y;
      float t = inv > 0.0 ? (value - lo_v) * inv : 0.5;
      color.rgb = color_map(theme, t);
      float lo = clamp(u_color_map2.z, 0.0, 1.0);
      float hi = max(min(u_color_map2.w, 1.0), lo);
      if (t < lo || t > hi) present = false;
    }
    if (scheme != 3 && u_intensity.y > 0.0) {
      // Logarithmic intensity to alpha, never below the floor.
      float a = log(1.0 + max(intensity, 0.0) / u_intensity.x) * u_intensity.y;
      alpha *= clamp(a, u_intensity.z, 1.0);
    }
    color.a = present ? alpha : 0.0;
    uint v = ray * 6u + uint(k) * 2u;
    vec2 from = present ? prev : u_scan_origin.xy;
    vec2 to = present ? p : u_scan_origin.xy;
    uint c = pack(color);
    vertices[v] = CanvasVertex(from.x, from.y, 0.0, c);
    vertices[v + 1u] = CanvasVertex(to.x, to.y, 0.0, c);
    if (present) prev = p;
  }
}
