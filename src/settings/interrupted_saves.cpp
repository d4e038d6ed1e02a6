/*
 * Turns the layout's file paths into a list of distinct folders and has each swept once for
 * leftover temporary files.
 */
#include "settings/interrupted_saves.h"

#include <QFileInfo>
#include <QStringList>

#include "platform/atomic_text_file.h"

void clean_up_interrupted_saves(const AppLayout& layout, const QString& token_key_folder) {
    QStringList folders;
    for (const QString& file : {layout.CONFIG_FILE, layout.PHPMYADMIN_SECRET, layout.PHP_INI,
                                layout.CADDY_CONFIG_FILE, layout.PHPMYADMIN_CONFIG, layout.VPN_CONFIG_FILE,
                                layout.VPN_PRIVATE_KEY, layout.VPN_PUBLIC_KEY, layout.VPN_TUNNEL_CONF}) {
        // absolutePath() drops the file name, so files sharing a folder yield the same entry;
        // removeDuplicates() below keeps one.
        folders.append(QFileInfo(file).absolutePath());
    }
    folders.append(layout.IMPORT_DIR);
    folders.append(layout.BACKUP_DIR);
    if (!token_key_folder.isEmpty()) {
        folders.append(token_key_folder);
    }
    folders.removeDuplicates();
    for (const QString& folder : folders) {
        remove_interrupted_saves(folder);
    }
}
