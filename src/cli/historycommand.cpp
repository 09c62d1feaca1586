#include "historycommand.h"

#include "history/burnrecord.h"
#include "history/historycsv.h"
#include "history/historymodel.h"
#include "output.h"

#include <QCommandLineParser>
#include <QDate>

namespace {
const QString date_format = QStringLiteral("yyyy-MM-dd");

// The columns of a human line, in the order the window shows them.
const HistoryModel::Column human_columns[] = {
    HistoryModel::started_at, HistoryModel::station, HistoryModel::port,
    HistoryModel::model,      HistoryModel::serial,  HistoryModel::mode,
    HistoryModel::package,    HistoryModel::result,  HistoryModel::seconds,
    HistoryModel::detail,
};
} // namespace

HistoryCommand::HistoryCommand(QObject *parent) : Command(QStringLiteral("history"), parent) {}

QString HistoryCommand::description() const
{
    return tr("烧录记录：按序列号、日期和结果筛选，可导出为 CSV");
}

void HistoryCommand::add_options(QCommandLineParser &parser) const
{
    parser.addOptions({
        QCommandLineOption(QStringLiteral("serial"), tr("序列号含有此文字（不分大小写）"),
                           tr("序列号")),
        QCommandLineOption(QStringLiteral("since"), tr("从这一天（本地时间）开始"),
                           QStringLiteral("YYYY-MM-DD")),
        QCommandLineOption(QStringLiteral("result"),
                           tr("结果：ok 成功，failed 失败（含取消），interrupted 中断，current 已是最新"),
                           QStringLiteral("ok|failed|interrupted|current")),
        QCommandLineOption(QStringLiteral("csv"), tr("导出到此 CSV 文件，不在标准输出列出"),
                           tr("文件")),
    });
}

int HistoryCommand::execute(const QCommandLineParser &parser, const Session &session)
{
    if (no_arguments(parser, session) != exit_status::ok)
        return exit_status::usage;

    HistoryFilter filter;
    filter.serial = parser.value(QStringLiteral("serial"));
    if (parser.isSet(QStringLiteral("since"))) {
        const QString since = parser.value(QStringLiteral("since"));
        filter.from = QDate::fromString(since, date_format);
        if (!filter.from.isValid())
            return usage_error(session, tr("--since 须是 YYYY-MM-DD 形式的日期，而不是 %1").arg(since));
    }
    if (parser.isSet(QStringLiteral("result"))) {
        const QString result = parser.value(QStringLiteral("result"));
        if (result == QLatin1String("ok"))
            filter.result = HistoryFilter::Succeeded;
        else if (result == QLatin1String("failed"))
            filter.result = HistoryFilter::Failed;
        else if (result == QLatin1String("interrupted"))
            filter.result = HistoryFilter::Interrupted;
        else if (result == QLatin1String("current"))
            filter.result = HistoryFilter::Current;
        else
            return usage_error(session, tr("--result 只能是 ok、failed、interrupted 或 current，而不是 %1")
                                            .arg(result));
    }

    const bool to_csv = parser.isSet(QStringLiteral("csv"));
    const QString csv = parser.value(QStringLiteral("csv"));
    HistoryModel model(HistorySettings::from_file(session.settings_path), nullptr);
    HistoryStatus status = model.select(filter);
    if (status.ok)
        status = to_csv ? write_history_csv(csv, model) : model.fetch_all();
    if (!status.ok) {
        session.output->message(tr("烧录记录无法读取或导出：%1").arg(status.detail));
        return exit_status::failed;
    }
    if (to_csv) {
        session.output->message(tr("已导出 %1 条记录到 %2").arg(model.rowCount()).arg(csv));
        return exit_status::ok;
    }

    for (int row = 0; row < model.rowCount(); ++row) {
        if (session.output->is_json()) {
            JsonLine line;
            line.add(QStringLiteral("event"), QStringLiteral("burn"));
            for (int column = 0; column < HistoryModel::column_count; ++column)
                line.add(HistoryModel::column_name(column),
                         history_json_value(
                             model.data(model.index(row, column), HistoryModel::stored_role)));
            session.output->line(line);
        } else {
            QStringList fields;
            for (HistoryModel::Column column : human_columns) {
                const QString text = model.data(model.index(row, column)).toString();
                fields << (text.isEmpty() ? QStringLiteral("-") : text);
            }
            session.output->line(fields.join(QStringLiteral("  ")));
        }
    }
    return exit_status::ok;
}
