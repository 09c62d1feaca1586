#ifndef BURNRESULT_H
#define BURNRESULT_H

#include "device/resultcodes.h"
#include "text/phrase.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QStringList>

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

// Why a job ended as it did: a stable key for scripts ("ack_timeout",
// "hung_up", ...) with a short text for people. The key is set where the
// failure is seen; the code alone cannot tell a case that stays attached but
// drops an acknowledgement from a cable pulled mid-burn.
namespace burn_reason {
constexpr const char *ok = "ok";
constexpr const char *verified = "verified";
constexpr const char *current = "current";
constexpr const char *cancelled = "cancelled";
constexpr const char *config_unreadable = "config_unreadable";
constexpr const char *pack_failed = "pack_failed";
constexpr const char *ack_timeout = "ack_timeout";
constexpr const char *hung_up = "hung_up";
constexpr const char *port_not_open = "port_not_open";
constexpr const char *no_device = "no_device";
constexpr const char *chip_no_reply = "chip_no_reply";
constexpr const char *announce_no_reply = "announce_no_reply";
constexpr const char *file_unusable = "file_unusable";
constexpr const char *not_back = "not_back";
constexpr const char *versions_unchanged = "versions_unchanged";
// Verification: a case with the serial number came back, but whether it is
// the burned one cannot be told (a twin on another port).
constexpr const char *return_unclear = "return_unclear";
// Verification: the case carried the bundle's versions before its burn and
// never left its port; its answer proves nothing (code 0, not verified).
constexpr const char *current_before = "current_before";
constexpr const char *failed = "failed";
} // namespace burn_reason

// The key a result of this code has when nothing more precise is known.
QString burn_reason_for_code(int code);
// The short text of a reason key, in the interface's language; an unknown
// key reads as the bare failure.
QString burn_reason_text(const QString &key);
// Every key burn_reason_text() knows.
QStringList burn_reason_keys();

// How one device job ended, as a value: the code with a detail that names
// what failed and where, and what was sent.
struct JobResult
{
    int code = burn_ok;
    QString reason;             // a burn_reason key; empty: that of the code
    QString detail;             // empty on success; in the interface's language
    // The same detail as a phrase, which the history keeps so that it reads in
    // the reader's language; empty where the detail has no phrase (then the
    // text is kept as it is).
    Phrase detail_phrase;
    QString port;
    QString device;             // what port resolved to when it was opened (a link's target)
    QString mode;               // OLD, NEW, NEW_RTX, or DIRECT for a hand-picked file
    QString package_path;       // the file sent, or meant to be sent
    qint64 package_size = 0;    // bytes announced and sent
    QByteArray package_sha256;  // of exactly the bytes sent; empty when nothing was
    QByteArray unit_versions;   // the raw version block, empty when not queried
    QByteArray unit_versions_after; // the block read back after the burn, empty when not verified
    bool verified = false;      // success that the case confirmed with the bundle's versions
    // The units that came back without the bundle's versions (TX1, RX RTX, ...),
    // as the verification found them; empty when it found none or did not compare.
    QStringList differing_units;
    QString returned_port;      // where the verification's answer came from; empty: none
    qint64 msec = 0;            // from the start of the job to its end, any verify wait included

    bool ok() const { return code == burn_ok; }
    void set_detail(const Phrase &phrase);
    // The message for the code, "烧录成功，已验证" for a verified success.
    QString message() const;
    // The same untranslated, as logs and the history keep it.
    QString source_message() const;
    // The reason key, never empty, and its text in the interface's language.
    QString reason_key() const;
    QString reason_text() const;
    // What a status line or a table row says: the message for a success, an
    // up-to-date case or a cancel; for a failure "烧录失败：" and the reason,
    // which tells apart what the code's message does not.
    QString status_text() const;
};

Q_DECLARE_METATYPE(JobResult)

#endif // BURNRESULT_H
