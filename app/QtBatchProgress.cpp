#include "app/QtBatchProgress.h"

#include "controls/DialogUnits.h"
#include "platform/GbkQString.h"

#include <QProgressBar>
#include <QProgressDialog>
#include <QTimer>

#include <climits>

namespace lumiq {

QtBatchProgress::QtBatchProgress(QWidget* owner) : m_pOwner(owner), m_pShowTimer(new QTimer(this))
{
    m_pShowTimer->setSingleShot(true);
    connect(m_pShowTimer, &QTimer::timeout, this, &QtBatchProgress::ShowDialog);
}

QtBatchProgress::~QtBatchProgress() { delete m_pDialog.data(); }

bool QtBatchProgress::NextNumber(int done, int total, const std::string& number)
{
    m_nDone = done;
    m_nTotal = total;
    m_number = QStringFromGbk(number);
    if (done == 0)
        m_pShowTimer->start(kShowAfterMs); // the requests begin
    UpdateDialog();
    return !m_bCancelled;
}

void QtBatchProgress::ShowDialog()
{
    if (m_bCancelled)
        return;
    // Not modal: the main window's close box must still reach it. The main
    // window takes no input meanwhile, the dialog does.
    auto* dialog = new QProgressDialog(m_pOwner);
    dialog->setObjectName(QStringLiteral("batchProgress"));
    dialog->setWindowTitle(QStringLiteral("批量导入QQ号"));
    dialog->setFont(DialogFont());
    dialog->setWindowModality(Qt::NonModal);
    dialog->setCancelButtonText(QStringLiteral("取消"));
    auto* bar = new QProgressBar(dialog);
    bar->setFormat(QStringLiteral("%v/%m"));
    dialog->setBar(bar);
    // Shown by this class alone, and kept up until the import ends.
    dialog->setMinimumDuration(INT_MAX);
    dialog->setAutoReset(false);
    dialog->setAutoClose(false);
    connect(dialog, &QProgressDialog::canceled, this, [this] { m_bCancelled = true; });
    connect(dialog, &QDialog::rejected, this, [this] { m_bCancelled = true; });
    m_pDialog = dialog;
    UpdateDialog();
    dialog->show();
}

void QtBatchProgress::UpdateDialog()
{
    if (!m_pDialog || m_bCancelled)
        return;
    m_pDialog->setRange(0, m_nTotal);
    m_pDialog->setValue(m_nDone);
    m_pDialog->setLabelText(QStringLiteral("已完成 %1/%2，正在查询 %3").arg(m_nDone).arg(m_nTotal).arg(m_number));
}

} // namespace lumiq
