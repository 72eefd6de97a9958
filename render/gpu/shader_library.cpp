#include "render/gpu/shader_library.h"

#include <QFile>
#include <QHash>
#include <QString>

namespace vantrel::render::gpu {

QShader load_compositor_shader(std::string_view file_name) {
    // Loaded once per name: a program is read back from the resource blob on
    // every pipeline build otherwise.
    static thread_local QHash<QString, QShader> cache;
    const QString name = QString::fromUtf8(file_name.data(), qsizetype(file_name.size()));
    if (auto it = cache.constFind(name); it != cache.constEnd()) return *it;
    QFile f(QStringLiteral(":/vantrel/gpu/") + name + QStringLiteral(".qsb"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    QShader shader = QShader::fromSerialized(f.readAll());
    cache.insert(name, shader);
    return shader;
}

}  // namespace vantrel::render::gpu
