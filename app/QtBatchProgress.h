#pragma once
// The batch import's progress dialog: shown once the import has run for
// half a second, it gives the numbers done of the total and the number
// being asked, and its 取消 ends the import after that number.

#include "contacts/IBatchProgress.h"

#include <QObject>
#include <QPointer>
#include <QProgressDialog>
#include <QString>

class QTimer;
class QWidget;

namespace lumiq {

class QtBatchProgress : public QObject, public IBatchProgress {
    Q_OBJECT
public:
    static constexpr int kShowAfterMs = 500;

    // owner: the main window, which the dialog is centred on. The half
    // second counts from the first number.
    explicit QtBatchProgress(QWidget* owner);
    ~QtBatchProgress() override;

    bool NextNumber(int done, int total, const std::string& number) override;

    // The dialog once shown (object name "batchProgress"), else nullptr.
    QProgressDialog* Dialog() const { return m_pDialog; }

private:
    void ShowDialog();
    void UpdateDialog();

    QWidget* m_pOwner;
    QTimer* m_pShowTimer;
    QPointer<QProgressDialog> m_pDialog;
    int m_nDone = 0;
    int m_nTotal = 0;
    QString m_number;
    bool m_bCancelled = false;
};

} // namespace lumiq
