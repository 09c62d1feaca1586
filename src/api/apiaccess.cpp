#include "apiaccess.h"

#include <QCryptographicHash>

namespace api_access {

bool same_token(const std::string &given, const QByteArray &expected)
{
    const QByteArray a = QCryptographicHash::hash(QByteArray::fromStdString(given),
                                                  QCryptographicHash::Sha256);
    const QByteArray b = QCryptographicHash::hash(expected, QCryptographicHash::Sha256);
    unsigned char diff = 0;
    for (int i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    return diff == 0 && !expected.isEmpty();
}

Verdict check(const std::string &method, const std::string &path, const std::string &authorization,
              const QByteArray &token, const QByteArray &read_token)
{
    const bool guarded = path.rfind("/api/", 0) == 0 || path == "/metrics";
    if (!guarded)
        return Verdict::allowed;
    const std::string scheme = "Bearer ";
    if (authorization.compare(0, scheme.size(), scheme) != 0)
        return Verdict::unauthorized;
    const std::string given = authorization.substr(scheme.size());
    // Both are compared whatever the first gives, so the time tells neither.
    const bool full = same_token(given, token);
    const bool read = same_token(given, read_token);
    if (full)
        return Verdict::allowed;
    if (!read)
        return Verdict::unauthorized;
    return method == "GET" || method == "HEAD" ? Verdict::allowed : Verdict::forbidden;
}

} // namespace api_access
