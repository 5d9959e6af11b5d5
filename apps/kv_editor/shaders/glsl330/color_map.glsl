// The scan colour maps, the same as the editor's CPU colouring: greyscale, red lava and three
// five-point ramps, by theme index; t is clamped to 0..1 and the answer is 0..1 RGB.
vec3 lerp5(vec3 c0, vec3 c1, vec3 c2, vec3 c3, vec3 c4, float t) {
  float s = t * 4.0;
  int i = min(int(s), 3);
  float f = s - float(i);
  vec3 a = i == 0 ? c0 : (i == 1 ? c1 : (i == 2 ? c2 : c3));
  vec3 b = i == 0 ? c1 : (i == 1 ? c2 : (i == 2 ? c3 : c4));
  return a + (b - a) * f;
}

vec3 color_map(int theme, float t) {
  t = clamp(t, 0.0, 1.0);
  vec3 c;
  if (theme == 4) {
    c = vec3(32.0 + 208.0 * t);
  } else if (theme == 1) {
    c = lerp5(vec3(32, 58, 232), vec3(0, 166, 255), vec3(39, 201, 63), vec3(255, 225, 25),
              vec3(214, 32, 32), t);
  } else if (theme == 2) {
    c = lerp5(vec3(42, 84, 184), vec3(111, 164, 217), vec3(247, 247, 247), vec3(232, 132, 103),
              vec3(180, 4, 38), t);
  } else if (theme == 3) {
    c = lerp5(vec3(94, 0, 168), vec3(0, 91, 255), vec3(0, 200, 90), vec3(255, 225, 0),
              vec3(227, 26, 28), t);
  } else if (t < 0.5) {
    float s = 2.0 * t;
    c = vec3(112.0 + 143.0 * s, 8.0 + 33.0 * s, 18.0 + 2.0 * s);
  } else {
    float s = 2.0 * (t - 0.5);
    c = vec3(255.0, 41.0 + 99.0 * s, 20.0 + 11.0 * s);
  }
  return c / 255.0;
}
