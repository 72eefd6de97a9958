#pragma once
// The compositor's compiled programs, read from the resources qsb built.

#include <QtGui/private/qshader_p.h>

#include <string_view>

namespace vantrel::render::gpu {

// An empty (invalid) shader when the name is unknown.
QShader load_compositor_shader(std::string_view file_name);

}  // namespace vantrel::render::gpu
