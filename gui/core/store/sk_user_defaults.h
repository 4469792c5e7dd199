// The application's settings store. Every setting of the application is read
// and written here, never through QSettings directly.
//
// On the user's own system the store forwards to QSettings (the file
// ~/.config/Skarvel/Skarvel.conf). In the recovery environment it keeps a
// dictionary of its own and writes it, after every change and when the
// application quits, as a binary property list
// "<home>/Library/Preferences/<application identifier>.plist" in the home
// folder of SKHomeDirectory; it is reloaded whenever the home folder changes.
//
// Values are QVariants of property-list kinds: bool, int, qlonglong, double,
// QString, QByteArray, QDateTime, QVariantList (or QStringList) and
// QVariantMap of these. A BOOL is stored as bool, an integer as a 32-bit int.
//
// Observing a key: connect to valueChanged(key) and compare the key, or use
// observe(), which does that:
//     SKUserDefaults::standardUserDefaults()->observe("SKFPOpaque", this,
//         [this] { updateOpacity(); });
// Every change made through the store is announced (also setObject() with
// a null value, which stores nothing), and so is every key whose value a
// reload of the settings file changes. A value that other code writes
// straight into QSettings is read by the store but not announced.
//
// A list may come back as QVariantList where a QStringList went in: read
// lists with toList() or toStringList().
//
// Tests install a store over files of their own before anything uses the
// shared one, so that no user's settings are read or written:
//     SKUserDefaults::Setup s;
//     s.systemFile = tmp + "/Skarvel.conf";
//     SKUserDefaults::installStandardUserDefaults(s);
//
// Main thread only; the store holds no lock.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>

class SKUserDefaults : public QObject {
    Q_OBJECT

  public:
    struct Setup {
        // The recovery environment's mode (a settings file in the home
        // folder) instead of QSettings.
        bool recovery = false;
        // User's own system: the QSettings file; empty: the standard one.
        QString systemFile;
        // Names the settings file "<identifier>.plist"; empty: the main
        // bundle's CFBundleIdentifier.
        QString identifier;
        // The home folder; empty: SKHomeDirectory's location.
        std::function<QString()> home;
    };

    // The shared store, made on first use: recovery mode when the
    // application runs in the recovery environment.
    static SKUserDefaults *standardUserDefaults();
    // Replaces the shared store by one made with setup (the previous one is
    // deleted; tests use it). Returns the new store.
    static SKUserDefaults *installStandardUserDefaults(const Setup &setup);
    // The setup the shared store is made with on first use.
    static Setup defaultSetup();

    explicit SKUserDefaults(const Setup &setup, QObject *parent = nullptr);
    ~SKUserDefaults() override;

    bool isRecoveryMode() const { return !uds_; }

    // User's own system: the defaults answer keys QSettings does not hold.
    // Recovery environment: replaces the registered defaults as a whole.
    void registerDefaults(const QVariantMap &defaults);

    // The stored value, else the registered default, else a null QVariant.
    QVariant objectForKey(const QString &key) const;
    QVariant valueForKey(const QString &key) const { return objectForKey(key); }
    // Announces the key; a non-null value is stored (a null one stores
    // nothing and removes nothing); the recovery environment then writes
    // the file.
    void setObject(const QVariant &value, const QString &key);
    void setValue(const QVariant &value, const QString &key) { setObject(value, key); }
    // Removes the key, then announces it (and writes the file).
    void removeObjectForKey(const QString &key);

    // NO when the value is missing or not a number.
    bool boolForKey(const QString &key) const;
    void setBool(bool value, const QString &key);
    // The number's low 32 bits, 0 when missing or not a number.
    int integerForKey(const QString &key) const;
    // Stores the low 32 bits.
    void setInteger(qint64 value, const QString &key);

    // Saves; true on success.
    bool synchronize();
    // Reloads the settings file of the current home folder (SKHomeDirectory
    // calls it whenever the home folder changes) and announces every key
    // whose value is new or different; keys that disappeared are not.
    void updateFromFile();
    // The settings file ("" without a home folder).
    QString dictPath() const;

    // Calls f (on the store's thread) whenever key is announced, until
    // context is destroyed or the connection is disconnected.
    QMetaObject::Connection observe(const QString &key, const QObject *context,
                                    std::function<void()> f);

  signals:
    // Around every announced change of key.
    void valueWillChange(const QString &key);
    void valueChanged(const QString &key);

  private:
    void announce(const QString &key, const std::function<void()> &change);
    QString home() const;
    QString fileName() const;

    Setup setup_;
    std::unique_ptr<QSettings> uds_;  // user's own system only
    QVariantMap dict_;                // recovery environment: the settings (also
                                      // what the last reload read)
    QVariantMap defaults_;            // the registered defaults
    bool syncImmediate_ = false;
};
