// Exceptions of the ZIP engine. Each carries only its message.
#pragma once

#include "platform/rtl/sysutils.h"

namespace zip {

RTL_EXCEPTION(EBadZipFile, rtl::Exception);
RTL_EXCEPTION(EIncompleteZip, rtl::Exception);
RTL_EXCEPTION(EFatalUnzipError, rtl::Exception);
RTL_EXCEPTION(EUserCanceled, rtl::Exception);
RTL_EXCEPTION(EBiggerThanUncompressed, rtl::Exception);

}  // namespace zip
