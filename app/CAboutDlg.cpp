/*
 * Builds the About box as a fixed-size dialog whose children are placed by hand rather than by a
 * layout: the program icon, the version text, a link, and an OK button. Positions and sizes are
 * given in dialog units through DialogRect and DialogSize. OK is the default button and closes the
 * dialog through accept.
 */
#include "app/CAboutDlg.h"

#include "controls/DialogUnits.h"
#include "controls/CHyperLink.h"
#include "res/ResourceTable.h"

#include <QIcon>
#include <QLabel>
#include <QPushButton>

namespace lumiq {

CAboutDlg::CAboutDlg(QWidget* parent, IShellOpener* shell)
    : QDialog(parent),
      m_iconLabel(new QLabel(this)),
      m_staticVersion(new QLabel(QStringLiteral("Lumiq 1.6 版"), this)),
      m_linkMaker(new CHyperLink(QStringLiteral("varnek"), this, shell)),
      m_btnOk(new QPushButton(QStringLiteral("确定"), this))
{
    setWindowTitle(QStringLiteral("关于"));
    setFont(DialogFont());
    setFixedSize(DialogSize(260, 55));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    m_iconLabel->setObjectName(QStringLiteral("icon"));
    // The pixmap is taken at 32×32 pixels, and the next line gives the label that same fixed pixel
    // size; only its position is in dialog units.
    m_iconLabel->setPixmap(LoadIconResource(IDI_MAINFRAME).pixmap(32, 32));
    m_iconLabel->setGeometry(DialogUnits(7), DialogUnits(17), 32, 32);

    m_staticVersion->setObjectName(QStringLiteral("version"));
    m_staticVersion->setGeometry(DialogRect(53, 17, 119, 8));

    m_linkMaker->setObjectName(QStringLiteral("makerLink"));
    // Tags the link with its control id 1028 as a property.
    m_linkMaker->setProperty("controlId", static_cast<int>(IDC_MAKER_LINK));
    m_linkMaker->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_linkMaker->setGeometry(DialogRect(55, 33, 29, 8));
    // The label keeps showing "varnek"; its tooltip shows the address.
    m_linkMaker->SetLinkAddress(kMakerAddress);

    m_btnOk->setObjectName(QStringLiteral("ok"));
    m_btnOk->setGeometry(DialogRect(203, 14, 50, 14));
    // Enter anywhere in the dialog presses OK.
    m_btnOk->setDefault(true);
    connect(m_btnOk, &QPushButton::clicked, this, &CAboutDlg::accept);
}

} // namespace lumiq
