<?php
// A sendmail for the local server: PHP's mail() pipes each message (headers, a blank line, the body) into
// it, and it keeps the message as one file in the folder named by its first argument, where the user can
// read it, instead of sending it anywhere. Further arguments (sendmail's -t, -i, -f ...) are ignored.
// Exit code 0 only when the message is kept, so mail() reports a failure as one.

$folder = $argv[1] ?? '';
if ($folder === '' || (!is_dir($folder) && !@mkdir($folder, 0777, true) && !is_dir($folder))) {
    fwrite(STDERR, "mail-catcher: Mail-Ordner fehlt oder kann nicht angelegt werden: $folder\n");
    exit(1);
}
$message = stream_get_contents(STDIN);
if ($message === false) {
    fwrite(STDERR, "mail-catcher: Die Nachricht konnte nicht gelesen werden.\n");
    exit(1);
}
// Sortable by time, unique within the second; written beside and renamed, so no reader sees half a mail.
$name = date('Y-m-d_His') . '_' . bin2hex(random_bytes(4)) . '.eml';
$partial = $folder . DIRECTORY_SEPARATOR . '.' . $name . '.part';
if (file_put_contents($partial, $message) !== strlen($message)
    || !rename($partial, $folder . DIRECTORY_SEPARATOR . $name)) {
    @unlink($partial);
    fwrite(STDERR, "mail-catcher: Die Nachricht konnte nicht in $folder gespeichert werden.\n");
    exit(1);
}
exit(0);
