// User-facing error texts of the update engine, held in code page 936 (GBK) as the program
// shows and reports them. Each text is written as its GBK bytes, with the text beside it.
#pragma once

// 更新版本文件错误 (the local manifest file cannot be created)
const char MSG_MANIFEST_CREATE_ERROR[] =
    "\xB8\xFC\xD0\xC2\xB0\xE6\xB1\xBE\xCE\xC4\xBC\xFE\xB4\xED\xCE\xF3";
// 版本文件写入错误 (writing the local manifest failed)
const char MSG_MANIFEST_WRITE_ERROR[] =
    "\xB0\xE6\xB1\xBE\xCE\xC4\xBC\xFE\xD0\xB4\xC8\xEB\xB4\xED\xCE\xF3";

// Texts of the update run, the install and the plug-ins.
// 获取配置错误，请检查网络重试 (the configuration document could not be had)
const char MSG_FETCH_CONFIG_ERROR[] =
    "\xBB\xF1\xC8\xA1\xC5\xE4\xD6\xC3\xB4\xED\xCE\xF3\xA3\xAC\xC7\xEB\xBC\xEC\xB2\xE9\xCD\xF8\xC2"
    "\xE7\xD6\xD8\xCA\xD4";
// 获取版本错误，请检查网络重试 (the server's manifest could not be fetched: an answer came, but
// not the manifest)
const char MSG_FETCH_MANIFEST_ERROR[] =
    "\xBB\xF1\xC8\xA1\xB0\xE6\xB1\xBE\xB4\xED\xCE\xF3\xA3\xAC\xC7\xEB\xBC\xEC\xB2\xE9\xCD\xF8\xC2"
    "\xE7\xD6\xD8\xCA\xD4";
// 下载版本错误 (a package download failed)
const char MSG_DOWNLOAD_ERROR[] = "\xCF\xC2\xD4\xD8\xB0\xE6\xB1\xBE\xB4\xED\xCE\xF3";
// 版本签名错误 (a build with signing keys refuses the server's manifest: unsigned, signed by
// a key it does not hold, altered, expired, older than a release already accepted)
const char MSG_SIGNATURE_ERROR[] = "\xB0\xE6\xB1\xBE\xC7\xA9\xC3\xFB\xB4\xED\xCE\xF3";
// 更新程序版本过旧，请从官方网站下载最新的游戏客户端 (the release needs a newer updater: it is
// signed by a key this build does not hold, or holds a file above this build's largest)
const char MSG_UPDATER_TOO_OLD[] =
    "\xB8\xFC\xD0\xC2\xB3\xCC\xD0\xF2\xB0\xE6\xB1\xBE\xB9\xFD\xBE\xC9\xA3\xAC\xC7\xEB\xB4\xD3\xB9"
    "\xD9\xB7\xBD\xCD\xF8\xD5\xBE\xCF\xC2\xD4\xD8\xD7\xEE\xD0\xC2\xB5\xC4\xD3\xCE\xCF\xB7\xBF\xCD"
    "\xBB\xA7\xB6\xCB";
// 数据为空 (an item reached the install without its package)
const char MSG_EMPTY_DATA[] = "\xCA\xFD\xBE\xDD\xCE\xAA\xBF\xD5";
// 磁盘写入错误,请检查磁盘空间后重试 (a full disk, or a file of the update that cannot be written
// for a reason that no other text names)
const char MSG_DISK_WRITE_ERROR[] =
    "\xB4\xC5\xC5\xCC\xD0\xB4\xC8\xEB\xB4\xED\xCE\xF3\x2C\xC7\xEB\xBC\xEC\xB2\xE9\xB4\xC5\xC5\xCC"
    "\xBF\xD5\xBC\xE4\xBA\xF3\xD6\xD8\xCA\xD4";
// 更新被 %s 挡住，请将其移走后重试 (a format with the path, relative to the installation
// directory, of a directory or file that stands where the update must write)
const char MSG_PATH_IN_THE_WAY[] =
    "\xB8\xFC\xD0\xC2\xB1\xBB %s \xB5\xB2\xD7\xA1\xA3\xAC\xC7\xEB\xBD\xAB\xC6\xE4\xD2\xC6\xD7"
    "\xDF\xBA\xF3\xD6\xD8\xCA\xD4";
// 解包错误 (a package does not unpack)
const char MSG_UNPACK_ERROR[] = "\xBD\xE2\xB0\xFC\xB4\xED\xCE\xF3";
// 更新错误,请关闭所有浏览器或注销后重试 (an installed file cannot be replaced, for a reason that
// no other text names)
const char MSG_OPEN_FILE_ERROR[] =
    "\xB8\xFC\xD0\xC2\xB4\xED\xCE\xF3\x2C\xC7\xEB\xB9\xD8\xB1\xD5\xCB\xF9\xD3\xD0\xE4\xAF\xC0\xC0"
    "\xC6\xF7\xBB\xF2\xD7\xA2\xCF\xFA\xBA\xF3\xD6\xD8\xCA\xD4";
// 文件写入错误,请关闭所有浏览器或注销后重试 (writing an installed file failed)
const char MSG_WRITE_FILE_ERROR[] =
    "\xCE\xC4\xBC\xFE\xD0\xB4\xC8\xEB\xB4\xED\xCE\xF3\x2C\xC7\xEB\xB9\xD8\xB1\xD5\xCB\xF9\xD3\xD0"
    "\xE4\xAF\xC0\xC0\xC6\xF7\xBB\xF2\xD7\xA2\xCF\xFA\xBA\xF3\xD6\xD8\xCA\xD4";
// 文件 %s 正被其他程序使用，请关闭游戏后重试 (a format with the path, relative to the
// installation directory, of a file that another program held open while the update waited to
// replace, move or delete it)
const char MSG_FILE_IN_USE[] =
    "\xCE\xC4\xBC\xFE %s \xD5\xFD\xB1\xBB\xC6\xE4\xCB\xFB\xB3\xCC\xD0\xF2\xCA\xB9\xD3\xC3\xA3\xAC"
    "\xC7\xEB\xB9\xD8\xB1\xD5\xD3\xCE\xCF\xB7\xBA\xF3\xD6\xD8\xCA\xD4";
// 没有写入游戏目录的权限，请以管理员身份运行 (the system refuses the program the right to write
// into the installation directory)
const char MSG_NO_WRITE_PERMISSION[] =
    "\xC3\xBB\xD3\xD0\xD0\xB4\xC8\xEB\xD3\xCE\xCF\xB7\xC4\xBF\xC2\xBC\xB5\xC4\xC8\xA8\xCF\xDE"
    "\xA3\xAC\xC7\xEB\xD2\xD4\xB9\xDC\xC0\xED\xD4\xB1\xC9\xED\xB7\xDD\xD4\xCB\xD0\xD0";
// 游戏目录的路径过长，请安装到较短的路径 (a path of the installation is longer than the system
// takes)
const char MSG_PATH_TOO_LONG[] =
    "\xD3\xCE\xCF\xB7\xC4\xBF\xC2\xBC\xB5\xC4\xC2\xB7\xBE\xB6\xB9\xFD\xB3\xA4\xA3\xAC\xC7\xEB"
    "\xB0\xB2\xD7\xB0\xB5\xBD\xBD\xCF\xB6\xCC\xB5\xC4\xC2\xB7\xBE\xB6";
// 服务器上没有此版本，请稍后重试 (the server answered that it has no manifest for the release
// that its configuration names: a 404, not a problem of the network)
const char MSG_RELEASE_NOT_FOUND[] =
    "\xB7\xFE\xCE\xF1\xC6\xF7\xC9\xCF\xC3\xBB\xD3\xD0\xB4\xCB\xB0\xE6\xB1\xBE\xA3\xAC\xC7\xEB"
    "\xC9\xD4\xBA\xF3\xD6\xD8\xCA\xD4";
// 无法连接更新服务器，请检查网络后重试 (no answer came from the update server for the manifest:
// it cannot be reached, or does not answer)
const char MSG_SERVER_UNREACHABLE[] =
    "\xCE\xDE\xB7\xA8\xC1\xAC\xBD\xD3\xB8\xFC\xD0\xC2\xB7\xFE\xCE\xF1\xC6\xF7\xA3\xAC\xC7\xEB"
    "\xBC\xEC\xB2\xE9\xCD\xF8\xC2\xE7\xBA\xF3\xD6\xD8\xCA\xD4";
// 加载错误 (a plug-in does not load)
const char MSG_PLUGIN_LOAD_ERROR[] = "\xBC\xD3\xD4\xD8\xB4\xED\xCE\xF3";
// 调用错误1 (a plug-in lacks plugin_init)
const char MSG_PLUGIN_EXPORT_ERROR[] = "\xB5\xF7\xD3\xC3\xB4\xED\xCE\xF3\x31";
// 调用错误2 (a plug-in's plugin_init returned 0)
const char MSG_PLUGIN_REGISTER_ERROR[] = "\xB5\xF7\xD3\xC3\xB4\xED\xCE\xF3\x32";
// 无法启动 %s，请重新运行更新程序 (a format with the main launcher's name: it cannot be started)
const char MSG_LAUNCH_ERROR[] =
    "\xCE\xDE\xB7\xA8\xC6\xF4\xB6\xAF "
    "%s\xA3\xAC\xC7\xEB\xD6\xD8\xD0\xC2\xD4\xCB\xD0\xD0\xB8\xFC\xD0"
    "\xC2\xB3\xCC\xD0\xF2";
// 程序不允许多开 (string 107: another copy is running)
const char MSG_SECOND_INSTANCE[] = "\xB3\xCC\xD0\xF2\xB2\xBB\xD4\xCA\xD0\xED\xB6\xE0\xBF\xAA";
