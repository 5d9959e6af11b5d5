#version 330 core
// Exposure then a clamp: at exposure 1 every colour in 0..1 reaches the screen unchanged, so the
// palette's colours are the colours shown.
uniform sampler2D s_hdr;
uniform vec4 u_tonemap_params;
in vec2 v_texcoord0;
out vec4 o_color;
void main() {
  vec3 hdr = texture(s_hdr, v_texcoord0).rgb * u_tonemap_params.x;
  o_color = vec4(clamp(hdr, 0.0, 1.0), 1.0);
}
