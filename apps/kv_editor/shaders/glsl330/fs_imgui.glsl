#version 330 core
uniform sampler2D s_tex;
in vec2 v_texcoord0;
in vec4 v_color0;
out vec4 o_color;
void main() { o_color = v_color0 * texture(s_tex, v_texcoord0); }
