// The help book's anchor index (lines of anchor, TAB, page file name, in
// the book's folder) and the page each request opens.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QUrl>

// The anchor of a step's help, empty for a step without one.
QString sk_help_anchor_for_step(int step);

class SKHelpIndex {
  public:
    static constexpr const char *kStartPage = "index.htm";
    // The install's index in share/skarvel/help.
    static QString defaultPath();

    // False when the file cannot be read; the index is then empty.
    bool load(const QString &path);
    bool isLoaded() const { return !path_.isEmpty(); }
    // The last page listed for an anchor, empty when none is.
    QString page(const QString &anchor) const;
    // The file URL to show: the anchor's page with "#anchor", or the start
    // page for no anchor and for an anchor the index lacks.
    QUrl urlFor(const QString &anchor) const;

  private:
    QString path_;
    QHash<QString, QStringList> anchors_;
};
