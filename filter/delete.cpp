// filterDelete, the body of fltDeletePage: the page's entry leaves the
// directory of the file named.
#include "../dcx/dcx.h"
#include "../interface/flt_result.h"
#include "operations.h"

int32_t filterDelete(const DeleteRequest* request) {
    if (request->fileName == nullptr) return FLT_ERR_NO_FILE_NAME;
    KernelFile file = kernelOpen(request->fileName, KERNEL_MODE_READ_WRITE, KERNEL_PERMISSION_WRITE);
    if (file == KERNEL_NO_FILE) return FLT_ERR_OPEN;
    int32_t result = dcxDeleteEntry(file, request->page);
    kernelClose(file);
    return result;
}
