// The status-item provider that takes the menu extra's place: a network menu
// over NetworkManager's nmcli. It is given the nmcli program, then the tray
// item, then the final call, in that order, and afterwards runs by itself.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <vector>

class QMenu;
class QSystemTrayIcon;
class QTimer;

struct WifiNetwork {
    QString ssid;
    int signal = 0;  // percent
    bool secured = false;
    bool inUse = false;
};

// The most networks the menu lists.
inline constexpr size_t kMaxNetworks = 64;

// Fields of one line of nmcli's terse output (":" separates, "\" escapes).
QStringList splitTerseLine(const QString &line);
// The visible networks of `nmcli -t -f IN-USE,SSID,SIGNAL,SECURITY device
// wifi list`, one entry per name (the strongest), hidden names and lines
// over 1,024 characters left out, at most kMaxNetworks.
std::vector<WifiNetwork> parseWifiList(const QString &text);

class AirPortStatusItemManager : public QObject {
    Q_OBJECT
  public:
    explicit AirPortStatusItemManager(QObject *parent = nullptr);
    ~AirPortStatusItemManager() override;

    void setBundle(const QString &nmcliPath);
    void setStatusItem(QSystemTrayIcon *item);
    void finishInitialization();

    QMenu *menu() const { return menu_; }
    // Reads the radio state and the networks again and rebuilds the menu.
    void refresh();

  private:
    bool run(const QStringList &args, QString *out = nullptr, int timeoutMs = 10000);
    void setRadio(bool on);
    void join(const WifiNetwork &network);
    QString askPassword(const QString &ssid);

    QString nmcli_;
    QSystemTrayIcon *item_ = nullptr;
    QMenu *menu_ = nullptr;
    QTimer *timer_ = nullptr;
};
