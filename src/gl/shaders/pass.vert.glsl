#version 330 core
// The vertex stage shared by the post-processing programs: position through
// the projection, colour and texture coordinate passed on untouched.
in vec2 in_Position;
in vec4 in_Colour;
in vec2 in_TextureCoord;
uniform mat4 u_projection;
out vec4 v_vColour;
out vec2 v_vTexcoord;

void main() {
    gl_Position = u_projection * vec4(in_Position, 0.0, 1.0);
    v_vColour = in_Colour;
    v_vTexcoord = in_TextureCoord;
}
