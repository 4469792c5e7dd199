// The welcome page's buttons from the state they show: expert mode, the
// recovery system, the drive count and the workspace's scans. The frames
// are in the content view's coordinates with y growing downwards.
#pragma once

#include <QList>
#include <QRectF>
#include <QString>

#include <optional>

struct SKWelcomeInputs {
    bool expert = false;
    bool recoveryEnvironment = false;
    bool fromRecoveryDrive = false;  // the application runs from another, recovery drive
    bool wayfoldOffered = false;     // the Wayfold drive can be made here
    int mediaCount = 0;
    int suspendedScans = 0;
    int completedScans = 0;
    // The first suspended scan's type name and medium name, the first
    // completed scan's medium name.
    std::optional<std::pair<QString, QString>> firstSuspended;
    std::optional<QString> firstCompletedMedium;
    QString rootVolumeName;
    QRectF contentBounds;
};

struct SKWelcomeButton {
    enum Tag { Start = 0, Resume = 1, Browse = 2, CreateWayfold = 3, RestartWayfold = 4 };
    int tag = Start;
    QString title, info;
    QString image, altImage;
    bool enabled = true;
    QRectF frame;
};

struct SKWelcomeLayout {
    bool noDrives = false;  // only the no-drives panel shows
    QList<SKWelcomeButton> buttons;
};

class SKWelcomeLayoutMaker {
  public:
    static constexpr double kButtonWidth = 385, kButtonHeight = 100;
    static SKWelcomeLayout make(const SKWelcomeInputs &in);
};
