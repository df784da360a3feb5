#version 330 core
// The palette lookup: the red intensity, turned by crot / 255,
// picks a column of the palette strip; the pattern's alpha is kept.
in vec4 v_vColour;
in vec2 v_vTexcoord;
uniform sampler2D gm_BaseTexture;
uniform sampler2D lightmap;
uniform float crot;
out vec4 out_colour;

void main() {
    vec4 c = v_vColour * texture(gm_BaseTexture, v_vTexcoord);
    // A sum of exactly 1 reads the strip's right edge; only 1.00001 or more wraps.
    float t = mod(c.r + crot / 255.0, 1.00001);
    vec4 m = v_vColour * texture(lightmap, vec2(t, 1.0));
    out_colour = vec4(m.rgb, c.a);
}
