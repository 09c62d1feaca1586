#include "historywindow.h"

#include "history/historycsv.h"
#include "history/historymodel.h"
#include "history/historystore.h"
#include "log.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace {

// The date range a ticked box starts with.
constexpr int default_days = 30;

template <typename T>
T *named(T *widget, const char *name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

} // namespace

HistoryWindow::HistoryWindow(HistoryStore *store, QWidget *parent)
    : QDialog(parent), model(new HistoryModel(store->settings(), this))
{
    setWindowTitle(tr("烧录记录"));
    resize(1100, 600);

    serial_edit = named(new QLineEdit(this), "le_serial");
    serial_edit->setPlaceholderText(tr("序列号"));
    model_edit = named(new QLineEdit(this), "le_model");
    model_edit->setPlaceholderText(tr("型号"));
    result_box = named(new QComboBox(this), "cb_result");
    result_box->addItem(tr("全部"), HistoryFilter::All);
    result_box->addItem(tr("成功"), HistoryFilter::Succeeded);
    result_box->addItem(tr("失败"), HistoryFilter::Failed);
    result_box->addItem(tr("中断"), HistoryFilter::Interrupted);
    result_box->addItem(tr("已是最新"), HistoryFilter::Current);
    date_box = named(new QCheckBox(tr("日期"), this), "chk_dates");
    from_edit = named(new QDateEdit(QDate::currentDate().addDays(-default_days), this), "de_from");
    to_edit = named(new QDateEdit(QDate::currentDate(), this), "de_to");
    for (QDateEdit *edit : {from_edit, to_edit}) {
        edit->setCalendarPopup(true);
        edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        edit->setEnabled(false);
    }
    auto *search = named(new QPushButton(tr("查询"), this), "btn_search");
    search->setDefault(true);
    auto *export_button = named(new QPushButton(tr("导出 CSV"), this), "btn_export");

    table = named(new QTableView(this), "tv_history");
    table->setModel(model);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setAlternatingRowColors(true);
    table->setWordWrap(false);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    status_label = named(new QLabel(this), "lb_status");
    status_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    status_label->setWordWrap(true);

    auto *filters = new QHBoxLayout;
    filters->addWidget(new QLabel(tr("序列号"), this));
    filters->addWidget(serial_edit);
    filters->addWidget(new QLabel(tr("型号"), this));
    filters->addWidget(model_edit);
    filters->addWidget(new QLabel(tr("结果"), this));
    filters->addWidget(result_box);
    filters->addWidget(date_box);
    filters->addWidget(from_edit);
    filters->addWidget(new QLabel(tr("至"), this));
    filters->addWidget(to_edit);
    filters->addWidget(search);
    filters->addStretch();
    filters->addWidget(export_button);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(filters);
    layout->addWidget(table);
    layout->addWidget(status_label);

    connect(date_box, &QCheckBox::toggled, from_edit, &QWidget::setEnabled);
    connect(date_box, &QCheckBox::toggled, to_edit, &QWidget::setEnabled);
    connect(search, &QPushButton::clicked, this, &HistoryWindow::refresh);
    connect(serial_edit, &QLineEdit::returnPressed, this, &HistoryWindow::refresh);
    connect(model_edit, &QLineEdit::returnPressed, this, &HistoryWindow::refresh);
    connect(export_button, &QPushButton::clicked, this, &HistoryWindow::choose_export_file);
    connect(store, &HistoryStore::unavailable, this, &HistoryWindow::show_store_problem);
    connect(model, &HistoryModel::fetch_failed, this, &HistoryWindow::show_read_failure);

    refresh();
    if (!store->unavailable_reason().isEmpty())
        show_store_problem(store->unavailable_reason());
}

HistoryFilter HistoryWindow::filter_from_form() const
{
    HistoryFilter filter;
    filter.serial = serial_edit->text().trimmed();
    filter.model = model_edit->text().trimmed();
    filter.result = HistoryFilter::Result(result_box->currentData().toInt());
    if (date_box->isChecked()) {
        filter.from = from_edit->date();
        filter.to = to_edit->date();
    }
    return filter;
}

void HistoryWindow::refresh()
{
    const HistoryStatus status = model->select(filter_from_form());
    if (!status.ok) {
        show_read_failure(status.detail);
        return;
    }
    table->resizeColumnsToContents();
    show_status(tr("共 %1 条记录").arg(model->matching_rows()));
}

void HistoryWindow::show_read_failure(const QString &detail)
{
    LOG_AT << "history window:" << detail;
    show_status(tr("读取记录失败：%1").arg(detail));
}

void HistoryWindow::choose_export_file()
{
    const QString path = QFileDialog::getSaveFileName(
        this, tr("导出 CSV"), QDir::current().filePath(QStringLiteral("burn_history.csv")),
        tr("CSV 文件 (*.csv)"));
    if (path.isEmpty())
        return;
    const HistoryStatus status = write_history_csv(path, *model);
    if (!status.ok) {
        LOG_AT << "history export:" << status.detail;
        show_status(tr("导出失败：%1").arg(status.detail));
        return;
    }
    show_status(tr("已导出 %1 条记录到 %2")
                    .arg(model->rowCount())
                    .arg(QDir::toNativeSeparators(path)));
}

void HistoryWindow::show_store_problem(const QString &reason)
{
    LOG_AT << "history window: the store is unavailable:" << reason;
    store_problem = tr("记录数据库不可用，新记录暂存在待写文件中：%1").arg(reason);
    show_status(status_text);
}

void HistoryWindow::show_status(const QString &text)
{
    // The store's trouble stays in view whatever the window did last.
    status_text = text;
    status_label->setText(store_problem.isEmpty() ? text
                                                  : text + QLatin1Char('\n') + store_problem);
}
