/*
 * Turns an errno value into a short Portuguese phrase through a single switch, with the C
 * library's text for the numbers it does not list. The phrases have no capital or full stop, so
 * that callers can set them inside a sentence.
 */
#include "platform/syserror.h"

#include <cerrno>
#include <cstring>

namespace platform {

QString SystemReason(int error) {
    switch (error) {
    case EACCES:
    case EPERM:
        return QStringLiteral("sem permissão");
    case ENOENT:
        return QStringLiteral("não existe");
    case ENOTDIR:
        return QStringLiteral("uma parte do caminho não é uma pasta");
    case EISDIR:
        return QStringLiteral("é uma pasta");
    // Also what open gives for a link when O_NOFOLLOW is set, hence the two causes in one phrase.
    case ELOOP:
        return QStringLiteral("é um link simbólico, ou há links demais no caminho");
    case EEXIST:
        return QStringLiteral("já existe");
    case ENOSPC:
        return QStringLiteral("não há espaço no disco");
    case EDQUOT:
        return QStringLiteral("a cota de disco do usuário acabou");
    case EROFS:
        return QStringLiteral("o sistema de arquivos é somente leitura");
    case ENAMETOOLONG:
        return QStringLiteral("o nome é longo demais");
    case EMFILE:
    case ENFILE:
        return QStringLiteral("há arquivos abertos demais");
    // A non-blocking open of a FIFO for writing fails this way while nobody has it open for
    // reading.
    case ENXIO:
        return QStringLiteral("ninguém lê do outro lado (um FIFO ou dispositivo)");
    case ETXTBSY:
        return QStringLiteral("o arquivo está em uso");
    case EIO:
        return QStringLiteral("erro de leitura ou gravação no disco");
    case EBUSY:
        return QStringLiteral("está em uso");
    case ENOLCK:
        return QStringLiteral("o sistema de arquivos não aceita travas");
    // On Linux this is the same number as EAGAIN, so that error gets the lock's wording too.
    case EWOULDBLOCK:
        return QStringLiteral("está travado por outro programa");
    case EINVAL:
        return QStringLiteral("operação inválida para este arquivo");
    case EOPNOTSUPP:
        return QStringLiteral("o sistema de arquivos não permite esta operação");
    default:
        return QString::fromLocal8Bit(std::strerror(error));
    }
}

} // namespace platform
