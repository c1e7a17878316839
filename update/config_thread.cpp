#include "update/config_thread.h"

#include <cstring>

#include "http/vhttp.h"
#include "core/text.h"
#include "io/xml.h"
#include "log/log.h"
#include "platform/process.h"
#include "update/fetch_attempts.h"
#include "update/fetch_limits.h"
#include "update/kept_release.h"
#include "update/manifest.h"
#include "update/signing.h"
#include "update/update_thread.h"

namespace {

const char kConfigPath[] = "/tlm/channels/qzqzClient/config.xml";
const char kChannelPath[] = "/tlm/channels/qzqzClient/";

bool endsWithSeparator(const std::string& text) {
    return !text.empty() && (text.back() == '/' || text.back() == '\\');
}

// The installation's directory, with its final separator.
std::string installationDir(const ConfigThreadContext& context) {
    std::string dir = context.moduleDirectory;
    if (!endsWithSeparator(dir)) {
        dir += '/';
    }
    return dir;
}

bool nameIs(const XmlNode* node, const char* name, bool ignoreCase) {
    std::size_t length = std::strlen(name);
    if (node->name_size() != length) {
        return false;
    }
    if (ignoreCase) {
        return CiString(std::string(node->name(), node->name_size()).c_str()) == CiString(name);
    }
    return std::memcmp(node->name(), name, length) == 0;
}

// Gives the worker its parameters: where notifications go, the installation directory, the
// server (the one that answered, `server`, and the others to turn to) and folder of the release
// that `versionId` names, and the keys releases are signed with; and the connection that
// brought the configuration, on which the manifest's request goes without a new handshake.
void configureWorker(const ConfigThreadContext& context, const std::string& versionId,
                     const std::string& server, const std::vector<std::string>& others,
                     VHttp& configFetcher) {
    UpdateThread* worker = context.worker;
    // A run before this one (a retry after a failure) has ended; its thread goes before the
    // settings change.
    worker->join();
    worker->manifestFetcher.takeConnection(configFetcher);
    worker->hwnd = context.window;
    worker->signingKeys = builtInSigningKeys();
    worker->baseDir = installationDir(context);
    worker->selfPath = platform::processModulePath();
    worker->otherHosts = others;
    worker->channelPath = kChannelPath;
    std::string remoteBase = server + kChannelPath + versionId;
    std::size_t slash = remoteBase.find('/');
    if (slash == std::string::npos) {
        worker->host = remoteBase;
        worker->basePath = "/";
    } else {
        worker->host = remoteBase.substr(0, slash);
        worker->basePath = remoteBase.substr(slash);
        if (!endsWithSeparator(worker->basePath)) {
            worker->basePath += '/';
        }
    }
}

}  // namespace

const char* updateChannelPath() {
    return kChannelPath;
}

int readConfigVersion(char* text, std::size_t length, std::string& versionId) {
    XmlDocument document;
    if (!parseDocument(document, text, length, "config")) {
        return -1;
    }
    const XmlNode* root = document.first_node();
    if (root == nullptr || !nameIs(root, "s3config", false)) {
        return 0;
    }
    const XmlNode* filever = root->first_node();
    if (filever == nullptr || !nameIs(filever, "filever", true)) {
        return 0;
    }
    const XmlNode* version = filever->first_node();
    if (version == nullptr || !nameIs(version, "version", true)) {
        return 0;
    }
    const XmlAttribute* id = firstAttribute(version, "id");
    if (id == nullptr) {
        return 0;
    }
    versionId.assign(id->value(), id->value_size());
    // The id becomes part of every request line of the run.
    if (hasControlByte(versionId)) {
        LogPrint(LOG_CAT_RES, LOG_ERR, "config: version id holds a control character");
        versionId.clear();
        return -1;
    }
    return 1;
}

std::vector<std::string> serverHosts(const std::string& text) {
    std::vector<std::string> hosts;
    std::string rest = text;
    std::string host;
    while (splitFirst(rest, ";", host)) {
        trimSpaces(host);
        if (!host.empty()) {
            hosts.push_back(host);
        }
    }
    trimSpaces(rest);
    if (!rest.empty()) {
        hosts.push_back(rest);
    }
    return hosts;
}

unsigned ConfigThreadProc(void* parameter) {
    ConfigThreadContext* context = static_cast<ConfigThreadContext*>(parameter);
    const std::vector<std::string> hosts = serverHosts(context->serverHost);
    if (hosts.empty()) {
        LogPrint(LOG_CAT_RES, LOG_ERR, "No update server");
        return 0;
    }
    VHttp http;
    FetchAttempts attempts(context->window);
    http.callback = &attempts;
    http.otherHosts.assign(hosts.begin() + 1, hosts.end());
    // The release taken last is most likely still the current one: its conditional request
    // goes out right behind config.xml's, so that a start with nothing new has both answers
    // one round trip after the connection's.
    KeptRelease kept;
    if (readKeptRelease(installationDir(*context) + KEPT_RELEASE_NAME, kept)) {
        const std::size_t slash = kept.url.find('/');
        if (slash != std::string::npos) {
            http.askBehindNextCall(kept.url.substr(0, slash), kept.url.substr(slash),
                                   manifestFetchOptions(&kept));
        }
    }
    RefPtr<MemStream> body;
    http.request(body, hosts[0], kConfigPath, CONFIG_FETCH_TIMEOUT_MS, CONFIG_FETCH_ATTEMPTS, 0,
                 -1);
    if (!body) {
        LogPrint(LOG_CAT_RES, LOG_ERR, "Get config file err");
        return 0;
    }
    std::string versionId;
    int found = readConfigVersion(reinterpret_cast<char*>(body->data()), body->size(), versionId);
    if (found < 0) {
        // A document that is not well-formed is as good as none.
        LogPrint(LOG_CAT_RES, LOG_ERR, "Get config file err");
    }
    if (found <= 0) {
        return 0;
    }

    // The release is fetched from the server that answered; the others follow in their order.
    const std::size_t answered = http.answeredHost();
    std::vector<std::string> others;
    for (std::size_t i = 1; i < hosts.size(); ++i) {
        others.push_back(hosts[(answered + i) % hosts.size()]);
    }
    configureWorker(*context, versionId, hosts[answered], others, http);
    return context->worker->start() != 0 ? 1 : 0;
}
