#pragma once
// The About box: the program icon, its name and version, and a link to the
// maker's web page.

#include <QDialog>

class QLabel;
class QPushButton;

namespace lumiq {

class CHyperLink;
class IShellOpener;

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    enum ControlId { IDC_MAKER_LINK = 1028 };

    // The maker's web page the link opens.
    static constexpr const char* kMakerAddress = "https://varnek.example/";

    // shell opens the link; nullptr: the desktop's open.
    explicit CAboutDlg(QWidget* parent = nullptr, IShellOpener* shell = nullptr);

    CHyperLink* MakerLink() const { return m_linkMaker; }

private:
    QLabel* m_iconLabel;
    QLabel* m_staticVersion;
    CHyperLink* m_linkMaker;
    QPushButton* m_btnOk;
};

} // namespace lumiq
