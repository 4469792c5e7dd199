/*
 * Words the alerts for backend and authorization failures, and remembers a source so that it can
 * be found again in a media list. sk_launcher_failure() reduces a process status to a failure
 * code, which sk_failure_alert() can turn into a message and buttons. SKKeptSource::of() notes a
 * medium's file or device, and findIn() later searches a list and its children for it.
 */
#include "gui/shell/failures/backend_failures.h"

#include "VXCommon/foundation/vx_cfuncs.h"

#include <sys/wait.h>

namespace {

// Each line break character becomes one space, so "A\r\nB" keeps two spaces in the middle; only
// the ends are trimmed.
QString one_line(QString s) {
    s.replace('\r', ' ').replace('\n', ' ');
    return s.trimmed();
}

}  // namespace

// Fields that a case does not set keep the defaults of SKFailureAlert. The argument what is used
// only for launchFailed, and why only for launchFailed and adminFailed.
SKFailureAlert sk_failure_alert(SKBackendFailure failure, const QString &what, const QString &why) {
    SKFailureAlert a;
    const QStringList retry{VXLocalizedString("Try Again"), VXLocalizedString("Quit")};
    const QStringList restart{VXLocalizedString("Restart Backend"), VXLocalizedString("Quit")};
    switch (failure) {
    case SKBackendFailure::launchFailed:
        a.message = VXLocalizedString("An error occurred while trying to launch Skarvel's backend process.");
        a.info = VXLocalizedStringWithArgs("%@: %@", {what, why});
        a.buttons = retry;
        break;
    case SKBackendFailure::connectFailed:
        a.message = VXLocalizedString("Skarvel failed to connect to its backend process.");
        a.buttons = retry;
        break;
    case SKBackendFailure::died:
        a.message = VXLocalizedString("Sorry, the Skarvel backend process died.");
        a.info = VXLocalizedString("Scans that had ended are kept in the temporary storage folder, and "
                                   "Skarvel can start the backend again to show them.");
        a.buttons = restart;
        break;
    case SKBackendFailure::timedOut:
        a.message = VXLocalizedString("Sorry, the Skarvel backend communication channel timed out.");
        a.info = VXLocalizedString("If this condition persists, please contact customer support for "
                                   "assistance.");
        a.buttons = restart;
        break;
    case SKBackendFailure::adminDismissed:
        a.style = 0;
        a.message = VXLocalizedString("Skarvel requires administrative access.");
        a.info = VXLocalizedString("In order to use Skarvel properly to scan and recover your drives, "
                                   "administrative access is needed. Please enter your user name and "
                                   "password again.");
        a.buttons = {VXLocalizedString("Try Again"), VXLocalizedString("Cancel")};
        break;
    case SKBackendFailure::adminDenied:
    case SKBackendFailure::adminFailed:
        // The code is put in after the text is translated, so every translation has to keep the
        // "%d". With why as "5" the English text ends in "failed (5)."
        a.message = failure == SKBackendFailure::adminDenied
                        ? VXLocalizedString("Authorization was denied.")
                        : VXLocalizedString("Authorization failed (%d).").replace("%d", why);
        a.info = VXLocalizedString("Please check your installation.  Make sure that the \"Ignore "
                                   "ownership\" property (if any) is not checked in the installation "
                                   "volume.");
        a.buttons = {VXLocalizedString("OK")};
        break;
    }
    return a;
}

SKFailureAlert sk_rights_question(const QString &sourceName) {
    SKFailureAlert a;
    a.style = 0;
    // The name is flattened first, so that line breaks in it cannot split the question.
    a.message = VXLocalizedStringWithArgs("Skarvel needs administrator rights to read \"%@\".", {one_line(sourceName)});
    a.buttons = {VXLocalizedString("Continue"), VXLocalizedString("Cancel")};
    return a;
}

// Expects the raw status from wait(), not an exit code: an exit with 126 arrives as 126 * 256 =
// 32256. Any other ending, including exit code 0 or death by a signal, gives adminFailed, so call
// this only once the launch is known to have failed.
SKBackendFailure sk_launcher_failure(int status) {
    if (WIFEXITED(status)) {
        if (WEXITSTATUS(status) == 126) return SKBackendFailure::adminDismissed;
        if (WEXITSTATUS(status) == 127) return SKBackendFailure::adminDenied;
    }
    return SKBackendFailure::adminFailed;
}

// Copies only the identifying value, not the pointer, so the medium can be recognised among new
// objects after a list is rebuilt. One of file_ and dev_ is filled in, and a null medium leaves
// both unset.
SKKeptSource SKKeptSource::of(const MediaPtr &m) {
    SKKeptSource k;
    if (!m) return k;
    if (m->is_file())
        k.file_ = m->file();
    else
        k.dev_ = m->dev();
    return k;
}

MediaPtr SKKeptSource::findIn(const MediaArray &list) const {
    // Without this check an empty key could match a medium whose dev() is empty too.
    if (empty()) return nullptr;
    for (const MediaPtr &m : list) {
        if (!m) continue;
        // An empty file_ means that a device was kept. The kind must agree as well, so a file
        // medium is never taken for a device with the same dev().
        const bool same = file_.isEmpty() ? (!m->is_file() && m->dev() == dev_)
                                          : (m->is_file() && m->file() == file_);
        if (same) return m;
        // Searches depth first and stops at the first match: for A with children A1 and A2,
        // followed by B, the order is A, A1, A2, B.
        if (MediaPtr child = findIn(m->children())) return child;
    }
    return nullptr;
}
