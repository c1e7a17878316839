// User-facing error texts of the update engine, held in code page 936 (GBK) as the program
// shows and reports them. Each text is written as its GBK bytes, with the text beside it.
#pragma once

// 更新版本文件错误 (the local manifest file cannot be created)
const char MSG_MANIFEST_CREATE_ERROR[] =
    "\xB8\xFC\xD0\xC2\xB0\xE6\xB1\xBE\xCE\xC4\xBC\xFE\xB4\xED\xCE\xF3";
// 版本文件写入错误 (writing the local manifest failed)
const char MSG_MANIFEST_WRITE_ERROR[] =
    "\xB0\xE6\xB1\xBE\xCE\xC4\xBC\xFE\xD0\xB4\xC8\xEB\xB4\xED\xCE\xF3";
