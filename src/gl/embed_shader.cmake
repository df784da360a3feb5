# Writes the shader file IN as a C++ string constant named kIDENT into OUT.
file(READ ${IN} text)
file(WRITE ${OUT} "// Made from ${IN} by the build; edit that file instead.\n#pragma once\ninline constexpr const char* k_${IDENT} = R\"glsl(${text})glsl\";\n")
