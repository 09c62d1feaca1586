/*
 * Lists, exports or totals stored burn records. execute() checks the options against each other
 * first, so a command that makes no sense ends before the history settings are read. It then
 * settles the case of no database, and takes one of three ways: print_summary() for figures,
 * write_history_csv() for an export, or a listing page by page through print_header() and
 * print_row(). All three work from the one filter that read_filter() fills.
 */
#include "historycommand.h"

#include "history/burnrecord.h"
#include "history/historycsv.h"
#include "history/historydatabase.h"
#include "history/historymodel.h"
#include "history/historystats.h"
#include "output.h"
#include "process/burnresult.h"

#include <QCommandLineParser>
#include <QDate>
#include <QFile>
#include <QJsonDocument>

namespace {
// Reads --since and --until and also prints the days of a summary, so a day copied from the output
// works as an option.
const QString date_format = QStringLiteral("yyyy-MM-dd");

// The columns of a human line, in the order the window shows them.
const HistoryModel::Column human_columns[] = {
    HistoryModel::started_at, HistoryModel::station, HistoryModel::port,
    HistoryModel::model,      HistoryModel::serial,  HistoryModel::mode,
    HistoryModel::package,    HistoryModel::result,  HistoryModel::reason,
    HistoryModel::seconds,    HistoryModel::detail,
};

// The header line of the human list: the window's column names.
void print_header(const Session &session, const HistoryModel &model)
{
    // JSON output is read line by line as objects; a line of column names would break that.
    if (session.output->is_json())
        return;
    QStringList names;
    // Names and fields are joined with two spaces and not padded, so a name belongs to a field by
    // its place in the order, not by its column on the screen.
    for (HistoryModel::Column column : human_columns)
        names << model.headerData(column, Qt::Horizontal).toString();
    session.output->line(names.join(QStringLiteral("  ")));
}

// Takes a ratio, not a percentage: 0.985 becomes "98.5%".
QString percent(double ratio)
{
    return QString::number(ratio * 100, 'f', 1) + QLatin1Char('%');
}

// row counts within the page the model holds now, not within the whole history.
void print_row(const Session &session, const HistoryModel &model, int row)
{
    if (session.output->is_json()) {
        session.output->line(burn_json::history_row(model, row));
        return;
    }
    QStringList fields;
    for (HistoryModel::Column column : human_columns) {
        const QString text = model.data(model.index(row, column)).toString();
        // An empty cell would leave two separators side by side, and the later fields would seem
        // to move one place left; "-" holds the place.
        fields << (text.isEmpty() ? QStringLiteral("-") : text);
    }
    session.output->line(fields.join(QStringLiteral("  ")));
}

} // namespace

HistoryCommand::HistoryCommand(QObject *parent) : Command(QStringLiteral("history"), parent) {}

QString HistoryCommand::description() const
{
    return tr("烧录记录：按序列号、日期和结果筛选，可导出为 CSV 或统计");
}

void HistoryCommand::add_options(OptionList &parser) const
{
    // The names must match the strings that execute() and read_filter() ask for: the parser
    // answers "not set" for a name it does not know. Options with a value name take a value;
    // csv-keys and summary have none and are plain switches.
    parser.addOptions({
        QCommandLineOption(QStringLiteral("serial"), tr("序列号含有此文字（不分大小写）"),
                           tr("序列号")),
        QCommandLineOption(QStringLiteral("model"), tr("型号含有此文字（不分大小写）"),
                           tr("型号")),
        QCommandLineOption(QStringLiteral("station"), tr("只看这个工位"), tr("工位")),
        QCommandLineOption(QStringLiteral("since"), tr("从这一天（本地时间）开始"),
                           QStringLiteral("YYYY-MM-DD")),
        QCommandLineOption(QStringLiteral("until"), tr("到这一天（本地时间，含这一天）为止"),
                           QStringLiteral("YYYY-MM-DD")),
        QCommandLineOption(QStringLiteral("result"),
                           tr("只看此结果的烧录：ok（成功）、failed（失败，不含取消）、"
                              "cancelled（取消）、interrupted（中断）、running（烧录中）"
                              "或 current（已是最新）"),
                           tr("结果")),
        QCommandLineOption(QStringLiteral("csv"),
                           tr("导出到此 CSV 文件，不在标准输出列出；“-”写到标准输出"),
                           tr("文件")),
        QCommandLineOption(QStringLiteral("csv-keys"),
                           tr("CSV 第一行用各语言相同的列键（started_at、result、code…），"
                              "而不是列名")),
        QCommandLineOption(QStringLiteral("summary"),
                           tr("统计：烧录次数、成功、失败、中断、取消、直通率和最终良率")),
        QCommandLineOption(QStringLiteral("by"),
                           tr("统计按 day（日）、station（工位）、message（失败信息）"
                              "或 reason（失败原因）分组列出"),
                           tr("分组")),
    });
}

int HistoryCommand::execute(const QCommandLineParser &parser, const Session &session)
{
    if (no_arguments(parser, session) != exit_status::ok)
        return exit_status::usage;

    HistoryFilter filter;
    // read_filter() has already passed its text to usage_error(), so only the status goes on from
    // here.
    if (read_filter(parser, session, &filter) != exit_status::ok)
        return exit_status::usage;
    const bool summary = parser.isSet(QStringLiteral("summary"));
    const QString by = parser.value(QStringLiteral("by"));
    if (parser.isSet(QStringLiteral("by")) && !summary)
        return usage_error(session, tr("--by %1 只与 --summary 一起用").arg(by));
    // Tests isSet() and not whether by is empty: an empty value given to --by is refused too. From
    // here on by is either empty, for no groups, or one of the four words print_summary() compares
    // with.
    if (parser.isSet(QStringLiteral("by"))
        && !QStringList{"day", "station", "message", "reason"}.contains(by))
        return usage_error(session,
                           tr("--by 只能是 day、station、message 或 reason，而不是 %1").arg(by));
    const bool to_csv = parser.isSet(QStringLiteral("csv"));
    const QString csv = parser.value(QStringLiteral("csv"));
    if (to_csv && summary)
        return usage_error(session, tr("--csv 与 --summary 不能同时使用"));
    if (parser.isSet(QStringLiteral("csv-keys")) && !to_csv)
        return usage_error(session, tr("--csv-keys 只与 --csv 一起用"));
    // "-" names standard output, so there is no file target to check.
    const bool csv_to_stdout = to_csv && csv == QLatin1String("-");
    if (to_csv && !csv_to_stdout) {
        // Checked ahead of the query, so a bad path is a usage error at once and not a failure
        // after the records have been read.
        const HistoryStatus target = check_history_csv_target(csv);
        if (!target.ok)
            return usage_error(session, tr("不能导出到 %1：%2").arg(csv, target.detail));
    }

    const HistorySettings settings = HistorySettings::from_file(session.settings_path);
    // Reading never makes a database.
    if (history_is_missing(settings)) {
        // A script asking for figures gets figures: all of them zero.
        if (summary && session.output->is_json()) {
            // A default HistorySummary goes through the same to_json() as in print_summary(), so a
            // script parses one form whether or not there is a database.
            session.output->line(QString::fromUtf8(
                QJsonDocument(HistorySummary().to_json()).toJson(QJsonDocument::Compact)));
            return exit_status::ok;
        }
        if (to_csv)
            session.output->message(tr("还没有烧录记录（没有 %1），未导出").arg(settings.database));
        else
            session.output->message(tr("还没有烧录记录（没有 %1）").arg(settings.database));
        // A listing of nothing is a success, but an export has left no file: a script about to
        // read it has to learn that from the exit status.
        return to_csv ? exit_status::failed : exit_status::ok;
    }

    if (summary)
        return print_summary(session, settings, filter, by);

    HistoryModel model(settings, nullptr);
    // No total is needed: the listing below ends at at_last_page(), not at a count.
    model.set_counting(false);
    // The one status runs through all the steps below. Each goes on only while it is ok, so a
    // failure in select(), the export or a later page ends at the same message at the bottom.
    HistoryStatus status = model.select(filter);
    if (status.ok && to_csv) {
        qint64 written = 0;
        const HistoryCsvHeader header = parser.isSet(QStringLiteral("csv-keys"))
                                            ? HistoryCsvHeader::Keys
                                            : HistoryCsvHeader::Names;
        if (csv_to_stdout) {
            QFile out;
            // A QFile opened on a FILE* does not close it, so stdout stays usable after out is
            // gone.
            if (!out.open(stdout, QIODevice::WriteOnly)) {
                session.output->message(tr("烧录记录无法导出：标准输出不可写"));
                return exit_status::failed;
            }
            status = write_history_csv(out, model, &written, {}, header);
            // Flushed before status is looked at, so that rows written ahead of a failure leave
            // the buffer before the error message is printed.
            out.flush();
            if (status.ok)
                return exit_status::ok;
        } else {
            status = write_history_csv(csv, model, &written, {}, header);
        }
        if (status.ok) {
            // Both values go into one arg() call, which takes strings only, hence
            // QString::number(). A file name holding "%1" is then left as it is.
            session.output->message(tr("已导出 %1 条记录到 %2").arg(QString::number(written), csv));
            return exit_status::ok;
        }
    }
    // An export has either returned above or left status failed, so only a listing gets here with
    // status ok. A failed select() prints no header.
    if (status.ok)
        print_header(session, model);
    // Page by page: a million rows print in the memory of one page.
    while (status.ok) {
        // The rows are printed before at_last_page() is asked, or those of the last page would be
        // lost. rowCount() is asked anew for each page, as pages may differ in length.
        for (int row = 0; row < model.rowCount(); ++row)
            print_row(session, model, row);
        if (model.at_last_page())
            break;
        status = model.fetch_next_page();
    }
    // Rows of earlier pages may already be printed; the exit status is what tells a script that
    // the list is not complete.
    if (!status.ok) {
        session.output->message(tr("烧录记录无法读取或导出：%1").arg(status.detail));
        return exit_status::failed;
    }
    return exit_status::ok;
}

// Fills filter as it goes, so after an error it is half filled and the caller must drop it. A text
// option that was not given leaves an empty string; a date or result that was not given leaves the
// filter's own default.
int HistoryCommand::read_filter(const QCommandLineParser &parser, const Session &session,
                                HistoryFilter *filter)
{
    filter->serial = parser.value(QStringLiteral("serial"));
    filter->model = parser.value(QStringLiteral("model"));
    filter->station = parser.value(QStringLiteral("station"));
    // True also when the option is missing, with date untouched; false only for text that is no
    // date.
    const auto date_option = [&](const char *name, QDate &date) {
        if (!parser.isSet(QLatin1String(name)))
            return true;
        const QString text = parser.value(QLatin1String(name));
        // Days that do not exist fail as well: 2023-02-30 gives an invalid date.
        date = QDate::fromString(text, date_format);
        return date.isValid();
    };
    if (!date_option("since", filter->from))
        return usage_error(session, tr("--since 须是 YYYY-MM-DD 形式的日期，而不是 %1")
                                        .arg(parser.value(QStringLiteral("since"))));
    if (!date_option("until", filter->to))
        return usage_error(session, tr("--until 须是 YYYY-MM-DD 形式的日期，而不是 %1")
                                        .arg(parser.value(QStringLiteral("until"))));
    if (parser.isSet(QStringLiteral("result"))) {
        const QString result = parser.value(QStringLiteral("result"));
        if (!history_result_from_key(result, &filter->result))
            return usage_error(session, tr("--result 只能是 ok、failed、cancelled、interrupted、"
                                           "running 或 current，而不是 %1")
                                            .arg(result));
    }
    return exit_status::ok;
}

// by picks the groups of the human text only; JSON gets the figures whole, whatever by is. Nothing
// is printed until the summary has succeeded, so a failure leaves no partial figures.
int HistoryCommand::print_summary(const Session &session, const HistorySettings &settings,
                                  const HistoryFilter &filter, const QString &by)
{
    HistorySummary figures;
    const HistoryStatus status = summarize_history(settings, filter, figures);
    if (!status.ok) {
        session.output->message(tr("烧录记录无法统计：%1").arg(status.detail));
        return exit_status::failed;
    }
    if (session.output->is_json()) {
        session.output->line(QString::fromUtf8(
            QJsonDocument(figures.to_json()).toJson(QJsonDocument::Compact)));
        return exit_status::ok;
    }
    // One pass of arg() each: a value (a station named "line%3") never
    // changes the text around it.
    const auto count = [](qint64 n) { return QString::number(n); };
    session.output->line(tr("烧录 %1  成功 %2  失败 %3  中断 %4  取消 %5  已是最新 %6")
                             .arg(count(figures.burns), count(figures.successes),
                                  count(figures.failures), count(figures.interrupted),
                                  count(figures.cancelled), count(figures.current)));
    session.output->line(tr("烧录的盒子 %1  直通率 %2  最终良率 %3")
                             .arg(count(figures.cases), percent(figures.first_pass_yield()),
                                  percent(figures.final_yield())));
    // An empty by matches none of the branches and leaves just the two lines of totals.
    if (by == QLatin1String("day")) {
        for (const HistorySummary::Day &day : figures.days)
            session.output->line(tr("%1  成功 %2  失败 %3")
                                     .arg(day.day.toString(date_format), count(day.successes),
                                          count(day.failures)));
    } else if (by == QLatin1String("station")) {
        for (const HistorySummary::Station &station : figures.stations)
            session.output->line(tr("%1  烧录 %2  良率 %3  用时中位数 %4 秒")
                                     .arg(station.station.isEmpty() ? QStringLiteral("-")
                                                                    : station.station,
                                          count(station.burns), percent(station.yield()),
                                          QString::number(station.median_seconds, 'f', 1)));
    } else if (by == QLatin1String("message")) {
        // Translated only as it is printed: the groups were formed earlier, on the message as it
        // stands in the figures.
        for (const HistorySummary::Message &message : figures.messages)
            session.output->line(QStringLiteral("%1  %2").arg(
                count(message.failures), burn_result_translated(message.message)));
    } else if (by == QLatin1String("reason")) {
        // Prints the reason's key beside its readable text. A group without a reason gets "-" in
        // the key's place, so the number of fields stays the same.
        for (const HistorySummary::Reason &reason : figures.reasons)
            session.output->line(QStringLiteral("%1  %2  %3").arg(
                count(reason.failures),
                reason.reason.isEmpty() ? QStringLiteral("-") : reason.reason,
                reason.reason.isEmpty() ? tr("（原因未记录）") : burn_reason_text(reason.reason)));
    }
    return exit_status::ok;
}
