#version 330 core
// shader0, the Blur mode's feedback filter: the pixel plus 100 taps on an
// ellipse of 1/640 by 5/1080 of the surface around it, each weighted 0.91,
// colour divided by 100 (a uniform area keeps 0.92 of itself), alpha not.
// The taps are written out one by one: on a software rasteriser a loop here
// costs several times as much.
in vec4 v_vColour;
in vec2 v_vTexcoord;
uniform sampler2D gm_BaseTexture;
out vec4 out_colour;

const float a = 6.28 / 100.0;
#define TAP(i) c += texture(gm_BaseTexture, v_vTexcoord + vec2(cos(float(i) * a) * (1.0 / 640.0), sin(float(i) * a) * (5.0 / 1080.0))) * v_vColour * 0.91;

void main() {
    vec4 c = texture(gm_BaseTexture, v_vTexcoord) * v_vColour;
    TAP(0) TAP(1) TAP(2) TAP(3) TAP(4) TAP(5) TAP(6) TAP(7) TAP(8) TAP(9)
    TAP(10) TAP(11) TAP(12) TAP(13) TAP(14) TAP(15) TAP(16) TAP(17) TAP(18) TAP(19)
    TAP(20) TAP(21) TAP(22) TAP(23) TAP(24) TAP(25) TAP(26) TAP(27) TAP(28) TAP(29)
    TAP(30) TAP(31) TAP(32) TAP(33) TAP(34) TAP(35) TAP(36) TAP(37) TAP(38) TAP(39)
    TAP(40) TAP(41) TAP(42) TAP(43) TAP(44) TAP(45) TAP(46) TAP(47) TAP(48) TAP(49)
    TAP(50) TAP(51) TAP(52) TAP(53) TAP(54) TAP(55) TAP(56) TAP(57) TAP(58) TAP(59)
    TAP(60) TAP(61) TAP(62) TAP(63) TAP(64) TAP(65) TAP(66) TAP(67) TAP(68) TAP(69)
    TAP(70) TAP(71) TAP(72) TAP(73) TAP(74) TAP(75) TAP(76) TAP(77) TAP(78) TAP(79)
    TAP(80) TAP(81) TAP(82) TAP(83) TAP(84) TAP(85) TAP(86) TAP(87) TAP(88) TAP(89)
    TAP(90) TAP(91) TAP(92) TAP(93) TAP(94) TAP(95) TAP(96) TAP(97) TAP(98) TAP(99)
    c.rgb /= 100.0;
    out_colour = c;
}
