#pragma once
// The one place where the core's UTF-8 std::string meets Qt's QString.

#include <QString>
#include <string>

inline QString QStr(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::string StdStr(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}
