#ifndef BURNRESULT_H
#define BURNRESULT_H

#include "process/resultcodes.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>

extern const char *const burn_result_messages[11];

// The user message for a result code, in the interface's language; codes
// outside 0..-10 without a text of their own (cancelled, current, the
// verification's two failures) get the bare failure text. A verified success
// has its own text: JobResult::message().
QString burn_result_message(int code);
// The same text untranslated, as logs and the history keep it.
QString burn_result_source_message(int code);
// A text burn_result_source_message() gave, in the interface's language.
QString burn_result_translated(const QString &source);

// How one device job ended, as a value: the code with a detail that names
// what failed and where, and what was sent.
struct JobResult
{
    int code = burn_ok;
    QString detail;             // empty on success
    QString port;
    QString mode;               // OLD, NEW, NEW_RTX, or DIRECT for a hand-picked file
    QString package_path;       // the file sent, or meant to be sent
    qint64 package_size = 0;    // bytes announced and sent
    QByteArray package_sha256;  // of exactly the bytes sent; empty when nothing was
    QByteArray unit_versions;   // the raw version block, empty when not queried
    QByteArray unit_versions_after; // the block read back after the burn, empty when not verified
    bool verified = false;      // success that the case confirmed with the bundle's versions
    qint64 msec = 0;            // from the start of the job to its end, any verify wait included

    bool ok() const { return code == burn_ok; }
    // The message for the code, "烧录成功，已验证" for a verified success.
    QString message() const;
    // The same untranslated, as logs and the history keep it.
    QString source_message() const;
};

Q_DECLARE_METATYPE(JobResult)

#endif // BURNRESULT_H
