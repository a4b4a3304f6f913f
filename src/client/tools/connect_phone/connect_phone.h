// The connect-a-phone screen: the QR code a phone scans to pair with this PC (or why there is none), its
// address with a copy control and a choice among the PC's addresses, the pairing reset, and the phones
// connected with their transfers under way. The header strip moves the window.
#pragma once

#include "tools/connect_phone/connect_phone_state.h"

#include "shell/tool_screen.h"

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace norva {

class QrCodeView;

class ConnectPhone : public ToolScreen
{
    Q_OBJECT
public:
    // `activity`: the dashboard's watch over the phones (see ConnectPhoneState).
    explicit ConnectPhone(PhoneActivity *activity = nullptr, ConnectPhoneState *state = nullptr,
                          QWidget *parent = nullptr);

    ConnectPhoneState *state() const { return m_state; }
    QrCodeView *codeView() const { return m_code; }
    QLabel *problemLabel() const { return m_problem; }
    QLabel *problemIcon() const { return m_problemIcon; }
    QWidget *receivedList() const { return m_received; }
    QLabel *urlLabel() const { return m_url; }
    QComboBox *addressChoice() const { return m_addresses; }
    QPushButton *resetButton() const { return m_reset; }
    QPushButton *confirmResetButton() const { return m_confirmReset; }
    QPushButton *keepPairingButton() const { return m_keep; }
    QLabel *phonesLine() const { return m_phones; }
    QLabel *noPhoneHint() const { return m_noPhoneHint; }
    QWidget *transferList() const { return m_transfers; }

private:
    QWidget *buildCodeSide();
    QWidget *buildDetails();
    QWidget *buildAddressBlock();
    void buildResetRows(QVBoxLayout &column);
    void buildActivity(QVBoxLayout &column);
    QWidget *buildReceivedList();
    void redraw();
    void redrawPhones();
    void redrawTransfers();
    void redrawReceived();
    void goBack();

    ConnectPhoneState *m_state;
    QStackedWidget *m_codeOrProblem = nullptr;
    QrCodeView *m_code = nullptr;
    QLabel *m_problem = nullptr;
    QLabel *m_problemIcon = nullptr;
    QLabel *m_scanLine = nullptr;
    QLabel *m_noPhoneHint = nullptr;
    bool m_refocusReset = false; // focus goes back to the reset once it can be pressed again
    QWidget *m_addressBlock = nullptr;
    QLabel *m_url = nullptr;
    QWidget *m_addressRow = nullptr;
    QComboBox *m_addresses = nullptr;
    QWidget *m_resetRow = nullptr;
    QPushButton *m_reset = nullptr;
    QWidget *m_confirmRow = nullptr;
    QPushButton *m_confirmReset = nullptr;
    QPushButton *m_keep = nullptr;
    QLabel *m_phones = nullptr;
    QWidget *m_transfers = nullptr;
    QVBoxLayout *m_transferRows = nullptr;
    // A transfer's row, kept while there are as many transfers: its figures change in place.
    struct TransferRow
    {
        QWidget *row = nullptr;
        QLabel *arrow = nullptr;
        QLabel *name = nullptr;
        QLabel *figures = nullptr;
        QProgressBar *bar = nullptr;
    };
    TransferRow makeTransferRow();
    void fillTransferRow(TransferRow &row, const PhoneTransfer &transfer);
    QList<TransferRow> m_transferRowsShown; // the first transfers', top down
    QLabel *m_moreTransfers = nullptr;      // "and 2 more"
    QWidget *m_received = nullptr;          // "Received today" and its list
    QVBoxLayout *m_receivedRows = nullptr;
    QWidget *makeReceivedRow(const QString &name, qint64 at, bool verified);
    struct ReceivedRow
    {
        qint64 at = 0; // when its file landed
        QWidget *row = nullptr;
    };
    QList<ReceivedRow> m_receivedShown; // what the list shows now, top down
};

// How a transfer reads on the screen: "1.5 MB of 4 MB · 820 KB/s".
QString transferProgressText(const PhoneTransfer &transfer);

} // namespace norva
