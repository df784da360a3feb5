#version 330 core
// shader1, the Palette mode's feedback filter: the pixel plus 16 taps on an
// ellipse of 1/640 by 1/480 of the surface, each weighted 0.94 less 0.004
// (alpha too), colour divided by 16: trails spread and slowly fade.
in vec4 v_vColour;
in vec2 v_vTexcoord;
uniform sampler2D gm_BaseTexture;
out vec4 out_colour;

const float b = 6.28 / 16.0;
#define TAP(i) c += texture(gm_BaseTexture, v_vTexcoord + vec2(cos(float(i) * b) * (1.0 / 640.0), sin(float(i) * b) * (1.0 / 480.0))) * v_vColour * 0.94 - 0.004;

void main() {
    vec4 c = texture(gm_BaseTexture, v_vTexcoord) * v_vColour;
    TAP(0) TAP(1) TAP(2) TAP(3) TAP(4) TAP(5) TAP(6) TAP(7)
    TAP(8) TAP(9) TAP(10) TAP(11) TAP(12) TAP(13) TAP(14) TAP(15)
    c.rgb /= 16.0;
    out_colour = c;
}
