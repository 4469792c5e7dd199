/*
 * Works out the welcome page's buttons as plain data, without making a widget: their order, texts,
 * whether they are enabled and where they stand. Expert mode has three fixed buttons with scan
 * counts; otherwise a start button is followed by a single button to resume or browse. A Wayfold
 * button may come last in both. The frames are computed at the end, since the spacing depends on
 * the number of buttons.
 */
#include "gui/shell/app/welcome_layout.h"

#include "VXCommon/foundation/vx_cfuncs.h"

namespace {

// Zero and negative counts use the third text. The number is put in after the translation, so a
// translated text may place %u freely.
QString counted(int n, const char *one, const char *many, const char *none) {
    if (n == 1) return VXLocalizedString(one);
    if (n > 1) return VXLocalizedString(many).replace("%u", QString::number(n));
    return VXLocalizedString(none);
}

SKWelcomeButton button(int tag, const char *image, const QString &title, const QString &info,
                       bool enabled = true) {
    SKWelcomeButton b;
    b.tag = tag;
    b.image = QString(image) + "_OFF";
    b.altImage = QString(image) + "_ON";
    b.title = title;
    b.info = info;
    b.enabled = enabled;
    return b;
}

}  // namespace

SKWelcomeLayout SKWelcomeLayoutMaker::make(const SKWelcomeInputs &in) {
    SKWelcomeLayout out;
    // Fewer than two media count as no drives, but only in the recovery system and outside expert
    // mode. The button list then stays empty.
    if (!in.expert && in.mediaCount < 2 && in.recoveryEnvironment) {
        out.noDrives = true;
        return out;
    }
    QList<SKWelcomeButton> &list = out.buttons;
    if (in.expert) {
        list << button(SKWelcomeButton::Start, "SCAN", VXLocalizedString("Start New Scan"),
                       VXLocalizedString("Begin the process of scanning a drive"));
        list << button(SKWelcomeButton::Resume, "RESUME", VXLocalizedString("Resume Suspended Scan"),
                       counted(in.suspendedScans, "1 suspended scan found", "%u suspended scans found",
                               "No suspended scans found"),
                       in.suspendedScans > 0);
        list << button(SKWelcomeButton::Browse, "BROWSE", VXLocalizedString("Browse Completed Scans"),
                       counted(in.completedScans, "1 completed scan found", "%u completed scans found",
                               "No completed scans found"),
                       in.completedScans > 0);
    } else {
        list << button(SKWelcomeButton::Start, "SCAN", VXLocalizedString("Start Recovering Files"),
                       VXLocalizedString("Recover files from this computer"));
        // A suspended scan takes precedence over a completed one. With neither, a disabled Browse
        // button keeps the place, so the page has the same number of buttons in all three cases.
        const QString title = VXLocalizedString("Resume Recovering Files");
        if (in.firstSuspended)
            list << button(SKWelcomeButton::Resume, "RESUME", title,
                           VXLocalizedStringWithArgs("Resume %@ of \"%@\"", {in.firstSuspended->first, in.firstSuspended->second}));
        else if (in.firstCompletedMedium)
            list << button(SKWelcomeButton::Browse, "BROWSE", title,
                           VXLocalizedStringWithArgs("Recover files from \"%@\"", {*in.firstCompletedMedium}));
        else
            list << button(SKWelcomeButton::Browse, "BROWSE", title,
                           VXLocalizedString("No completed or suspended scans found"), false);
    }
    if (!in.recoveryEnvironment && in.wayfoldOffered) {
        if (in.fromRecoveryDrive)
            list << button(SKWelcomeButton::RestartWayfold, "WAYFOLD",
                           VXLocalizedString("Restart into Wayfold Drive\u2026"),
                           VXLocalizedStringWithArgs("Safely recover files from \"%@\"", {in.rootVolumeName}));
        else
            list << button(SKWelcomeButton::CreateWayfold, "WAYFOLD", VXLocalizedString("Create Wayfold Drive"),
                           VXLocalizedStringWithArgs("Safely recover files from \"%@\" or a main drive on another computer",
                                {in.rootVolumeName}));
    }
    // Only expert mode with a Wayfold button reaches four. Measured from the content's top, four
    // buttons then start at 50, 154, 258 and 362 and end at 462; three start at 60, 180 and 300
    // and end at 400.
    const bool four = list.size() == 4;
    const double gap = four ? 4 : 20, top = four ? 50 : 60;
    const QRectF &c = in.contentBounds;
    double y = c.top() + top;
    for (SKWelcomeButton &b : list) {
        b.frame = QRectF(c.left() + 20, y, c.width() - 40, kButtonHeight);
        y += kButtonHeight + gap;
    }
    return out;
}
