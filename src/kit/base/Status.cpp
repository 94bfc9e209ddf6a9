// The German descriptions of errno values that every failed step carries.
#include "kit/base/Status.hpp"

#include <cerrno>
#include <cstring>

namespace kestrava {

namespace {

// An errno value is turned into a German sentence by a linear search through a constant table,
// with a sentence around the system's own text for a code that has no row. The table is read-only
// and the result is a string of its own, so concurrent calls share no state of this code.
struct ErrorText {
    int code;
    const char* text;
};

// The order of the rows is free as long as no code appears twice, since the first match wins.
// Different codes may share a sentence, as EMFILE and ENFILE do. On Linux, EAGAIN and EOPNOTSUPP
// have the same values as EWOULDBLOCK and ENOTSUP, so those need no rows.
constexpr ErrorText kErrorTexts[] = {
    {EACCES, "Keine Berechtigung für diesen Zugriff."},
    {EPERM, "Der Vorgang ist nicht erlaubt."},
    {ENOSPC, "Auf dem Laufwerk ist nicht genug Speicher frei."},
    {EROFS, "Das Laufwerk ist schreibgeschützt."},
    {EEXIST, "Am Ziel existiert bereits eine Datei oder ein Ordner."},
    {ENOENT, "Die Datei oder der Ordner existiert nicht."},
    {EXDEV, "Quelle und Ziel liegen auf verschiedenen Laufwerken."},
    {EIO, "Ein Ein-/Ausgabefehler ist aufgetreten."},
    {ENAMETOOLONG, "Der Dateiname ist zu lang."},
    {ENOTDIR, "Ein Teil des Pfads ist kein Ordner."},
    {EISDIR, "Am Pfad liegt ein Ordner, keine Datei."},
    // The rarer answers of file operations; FAT, exFAT and NTFS refuse some
    // names with EILSEQ.
    {EILSEQ, "Der Dateiname enthält Zeichen, die dieses Laufwerk nicht speichern kann."},
    {ELOOP, "Im Pfad liegt ein symbolischer Link, dem nicht gefolgt wird, oder zu viele Links."},
    {EDQUOT, "Das Speicherkontingent auf dem Laufwerk ist erschöpft."},
    {EFBIG, "Die Datei ist für dieses Laufwerk zu groß."},
    {EMLINK, "Zu viele Verweise auf diese Datei oder diesen Ordner."},
    {ENOTEMPTY, "Der Ordner ist nicht leer."},
    {EBUSY, "Die Datei oder das Laufwerk wird gerade verwendet."},
    {ETXTBSY, "Die Datei wird gerade verwendet."},
    {EAGAIN, "Die Datei ist gerade gesperrt oder vorübergehend nicht verfügbar."},
    {EINTR, "Der Vorgang wurde unterbrochen."},
    {ECANCELED, "Der Vorgang wurde abgebrochen."},
    {ETIMEDOUT, "Das Laufwerk hat nicht rechtzeitig geantwortet."},
    {ESTALE, "Die Datei wurde inzwischen ersetzt oder ist auf dem Netzlaufwerk nicht mehr gültig."},
    {ENOTCONN, "Die Verbindung zum Laufwerk besteht nicht mehr."},
    {ENODEV, "Das Gerät ist nicht verfügbar."},
    {ENXIO, "Das Gerät ist nicht verfügbar."},
    {EUCLEAN, "Das Dateisystem ist beschädigt und muss geprüft werden."},
    {EOPNOTSUPP, "Das Laufwerk unterstützt diesen Vorgang nicht."},
    {ENOSYS, "Das System unterstützt diesen Vorgang nicht."},
    {EINVAL, "Der Vorgang ist für diese Datei oder dieses Laufwerk nicht möglich."},
    {EBADF, "Die Datei ist nicht mehr geöffnet."},
    {EMFILE, "Es sind zu viele Dateien gleichzeitig geöffnet."},
    {ENFILE, "Es sind zu viele Dateien gleichzeitig geöffnet."},
    {ENOMEM, "Nicht genug Arbeitsspeicher frei."},
    {EOVERFLOW, "Ein Wert der Datei ist für diesen Vorgang zu groß."},
    {ENODATA, "Die angeforderten Daten sind nicht vorhanden."},
    {ERANGE, "Ein Wert liegt außerhalb des erlaubten Bereichs."},
    {EFAULT, "Ein interner Speicherzugriff ist fehlgeschlagen."},
};

} // namespace

// The table has no row for 0, so a success would be described as an unexpected error;
// `Status::message()` tests `ok()` before it calls this.
std::string describeError(int code) {
    for (const auto& entry : kErrorTexts) {
        if (entry.code == code)
            return entry.text;
    }
    // The buffer only has to last until the return expression ends, because the concatenation
    // copies the text into the returned string. The POSIX variant of strerror_r returns an int and
    // would not fit this expression.
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not live in `buffer`.
    return std::string("Unerwarteter Systemfehler (") + ::strerror_r(code, buffer, sizeof buffer) + ").";
}

} // namespace kestrava
