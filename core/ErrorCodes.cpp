#include "ErrorCodes.h"

#include <cerrno>

namespace warolin {

// The messages are keyed by the Windows error numbers the program was designed
// around. errno values are mapped onto them here and nowhere else:
//
//   ENOENT           2 for a file, 3 for a directory ("path not found")
//   ENOTDIR          3   a component of the path is no directory
//   EACCES, EPERM    5   access denied
//   EMFILE, ENFILE   4   too many open files
//   ENOSPC, EDQUOT 101   disk full (quota counts as full for the user)
//   EEXIST         183   the name exists already
//   ENAMETOOLONG   206   name too long
//   ELOOP         1921   too many links
//   ENOMEDIUM       21   device not ready
//   EIO             23   data error (CRC)
//   EROFS           19   medium is write protected
//   EBUSY, ETXTBSY  32   sharing violation: in use by another process
//   ENODEV, ENXIO   15   device not found
//   EXDEV           17   not the same device
//   ENOTEMPTY      145   directory not empty
//   EISDIR           5   Windows reports access denied for a directory used as a file
//   EINVAL          87   invalid parameter
//   ENOMEM           8   not enough memory
//   anything else   31   a device attached to the system is not functioning
int ErrorCodeOf(std::error_code ec, ErrorSubject subject) {
    if (ec.category() != std::generic_category() && ec.category() != std::system_category())
        return 31;
    switch (ec.value()) {
    case ENOENT:
        return subject == ErrorSubject::File ? 2 : 3;
    case ENOTDIR:
        return 3;
    case EACCES:
    case EPERM:
    case EISDIR:
        return 5;
    case EMFILE:
    case ENFILE:
        return 4;
    case ENOSPC:
    case EDQUOT:
        return 101;
    case EEXIST:
        return 183;
    case ENAMETOOLONG:
        return 206;
    case ELOOP:
        return 1921;
    case ENOMEDIUM:
        return 21;
    case EIO:
        return 23;
    case EROFS:
        return 19;
    case EBUSY:
    case ETXTBSY:
        return 32;
    case ENODEV:
    case ENXIO:
        return 15;
    case EXDEV:
        return 17;
    case ENOTEMPTY:
        return 145;
    case EINVAL:
        return 87;
    case ENOMEM:
        return 8;
    default:
        return 31;
    }
}

} // namespace warolin
