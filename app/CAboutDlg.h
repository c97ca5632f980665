#pragma once
// The About box: the program icon, its name and version, and a link to the
// maker's web page.

#include <QDialog>

class QLabel;
class QPushButton;

namespace lumiq {

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    enum ControlId { IDC_MAKER_LINK = 1028 };

    // The maker's web page the link opens.
    static constexpr const char* kMakerAddress = "https://varnek.example/";

    explicit CAboutDlg(QWidget* parent = nullptr);

private:
    QLabel* m_iconLabel;
    QLabel* m_staticVersion;
    QWidget* m_linkMaker;
    QPushButton* m_btnOk;
};

} // namespace lumiq
