/*
 * Routes Qt and GLib messages into the process logger. Two handlers do the work, one in each
 * library's callback form: each maps the library's severity to a logger level, builds a target
 * name from the category or domain, and writes if the logger has that level and target enabled.
 * The handlers keep no state of their own.
 */
#include "entry/toolkit_log_bridge.h"

#include <glib.h>

#include <QMessageLogContext>
#include <QString>
#include <QtGlobal>

#include <string>

#include "base/log.h"

namespace vantrel::entry {

namespace {

using base::log::Level;

void qt_handler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    Level level = Level::Info;
    switch (type) {
        case QtDebugMsg:
            level = Level::Debug;
            break;
        case QtInfoMsg:
            level = Level::Info;
            break;
        case QtWarningMsg:
            level = Level::Warn;
            break;
        // Qt ends the process after a fatal message's handler returns, so both kinds are logged as
        // errors here and nothing is aborted.
        case QtCriticalMsg:
        case QtFatalMsg:
            level = Level::Error;
            break;
    }
    // Qt's categories ("qt.rhi.general") are the targets; uncategorised messages go under "qt".
    std::string target = context.category && std::string_view(context.category) != "default"
                             ? context.category
                             : "qt";
    // Asked before toStdString(), so a filtered message costs no conversion.
    if (!base::log::enabled(level, target)) return;
    base::log::write(level, target, text.toStdString());
}

GLogWriterOutput glib_writer(GLogLevelFlags flags, const GLogField* fields, gsize n_fields,
                             gpointer) {
    Level level = Level::Info;
    // The flags are a bit mask that can carry more than the level, hence the bit tests, gravest
    // first. MESSAGE and INFO match none and stay Info.
    if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL))
        level = Level::Error;
    else if (flags & G_LOG_LEVEL_WARNING)
        level = Level::Warn;
    else if (flags & G_LOG_LEVEL_DEBUG)
        level = Level::Debug;
    std::string domain;
    std::string message;
    for (gsize i = 0; i < n_fields; ++i) {
        std::string_view key = fields[i].key;
        // A negative length marks a nul-terminated string; fields with an explicit size may hold
        // binary data and are passed over.
        if (fields[i].length < 0 && fields[i].value) {
            if (key == "GLIB_DOMAIN")
                domain = static_cast<const char*>(fields[i].value);
            else if (key == "MESSAGE")
                message = static_cast<const char*>(fields[i].value);
        }
    }
    std::string target = domain.empty() ? "glib" : "glib::" + domain;
    if (base::log::enabled(level, target)) base::log::write(level, target, message);
    // Reported as handled even when the logger filtered it.
    return G_LOG_WRITER_HANDLED;
}

}  // namespace

void route_toolkit_messages() {
    // Both hooks are process-wide, and GLib accepts a writer function just once per process.
    qInstallMessageHandler(qt_handler);
    g_log_set_writer_func(glib_writer, nullptr, nullptr);
}

}  // namespace vantrel::entry
