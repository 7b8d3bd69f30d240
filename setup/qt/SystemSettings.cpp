#include "setup/qt/SystemSettings.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>

const QList<SystemSettings::Candidate>& SystemSettings::candidates() {
    static const QList<Candidate> list = {
        {QStringLiteral("gnome-control-center"), {}},
        {QStringLiteral("systemsettings"), {}},
        {QStringLiteral("systemsettings5"), {}},
        {QStringLiteral("xfce4-settings-manager"), {}},
        {QStringLiteral("cinnamon-settings"), {}},
        {QStringLiteral("mate-control-center"), {}},
        {QStringLiteral("lxqt-config"), {}},
    };
    return list;
}

SystemSettings::Candidate SystemSettings::find(const QString& path) {
    // Relative entries (".", "bin", an empty one) would find programs in whatever folder the
    // application was started from.
    QStringList folders;
    for (const QString& folder : path.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(folder)) {
            folders.append(folder);
        }
    }
    if (folders.isEmpty()) {
        return {};
    }
    for (const Candidate& candidate : candidates()) {
        const QString program = QStandardPaths::findExecutable(candidate.program, folders);
        if (!program.isEmpty() && QDir::isAbsolutePath(program)) {
            return Candidate{program, candidate.arguments};
        }
    }
    return {};
}

bool SystemSettings::openLoginItems() {
    const Candidate found = find(qEnvironmentVariable("PATH"));
    if (found.program.isEmpty()) {
        return false;
    }
    return QProcess::startDetached(found.program, found.arguments);
}
