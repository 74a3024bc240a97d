#include "server/marketplace_rules.hpp"

#include "server/machine_token.hpp"
#include "server/random_id.hpp"

#include <cctype>

namespace kestrova::server {

namespace {

// No 0/O, 1/I/L: a code read aloud or typed from a terminal is not mistaken.
constexpr std::string_view codeAlphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";
constexpr std::size_t codeHalf = 4;

std::string newUserCode() { return randomText(codeAlphabet, codeHalf) + "-" + randomText(codeAlphabet, codeHalf); }

// Owners type codes as they like: lower case, without the dash, with spaces.
std::string normalisedCode(std::string_view typed)
{
    std::string letters;
    for (char c : typed) {
        if (c != '-' && !std::isspace(static_cast<unsigned char>(c)))
            letters += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (letters.size() != 2 * codeHalf)
        return {};
    return letters.substr(0, codeHalf) + "-" + letters.substr(codeHalf);
}

std::string userSubject(const std::string& userID) { return "user:" + userID; }
std::string addressSubject(const std::string& client) { return "address:" + client; }

Error wrongCode() { return {ErrorKind::notFound, "That code is unknown, used or expired"}; }

// A typed code's check: the link it names, or the refusal decided after the failure was recorded.
struct CodeCheck {
    std::optional<HostLink> link;
    Error refusal;
};

// Wrong codes count even though the caller is refused, so the transaction commits either way.
CodeCheck checkCode(
    StoreTransaction& data, const std::string& userID, const std::string& typed, const std::string& client, Millis now)
{
    const Millis since = now - LinkLimits::failureWindow;
    if (data.linkFailuresSince(userSubject(userID), since) >= LinkLimits::failuresPerUser
        || data.linkFailuresSince(addressSubject(client), since) >= LinkLimits::failuresPerAddress)
        return {std::nullopt, {ErrorKind::tooManyRequests, "Too many wrong codes; try again in an hour"}};
    const std::string code = normalisedCode(typed);
    auto link = code.empty() ? std::nullopt : data.hostLinkOfCode(code);
    // Read again once locked: a racing approval or poll has then committed.
    if (link) {
        data.lock({.hostLinks = {link->deviceHash}});
        link = data.hostLinkOfCode(code);
    }
    if (!link || link->expiresAt <= now || !link->keyID.empty()) {
        data.addLinkFailure(userSubject(userID), now);
        data.addLinkFailure(addressSubject(client), now);
        return {std::nullopt, wrongCode()};
    }
    if (!link->approvedBy.empty() && link->approvedBy != userID)
        return {std::nullopt, {ErrorKind::conflict, "That code was confirmed by another account"}};
    return {std::move(link), {}};
}

HostLinkPreview previewOf(const HostLink& link) { return {link.name, link.gpuName}; }

} // namespace

Result<HostLinkStart> MarketplaceRules::startHostLink(const std::string& name, const std::string& gpuName)
{
    const Millis now = clock_();
    return store_.write("link-start", [&](StoreTransaction& data) -> Result<HostLinkStart> {
        data.removeHostLinksExpiredBefore(now - LinkLimits::lifetime);
        data.removeLinkFailuresBefore(now - LinkLimits::failureWindow);
        HostLinkStart start{newMachineToken(), newUserCode(), LinkLimits::lifetime, LinkLimits::interval};
        // A code still in use is drawn again; with 31^8 codes this almost never loops.
        while (data.hostLinkOfCode(start.userCode))
            start.userCode = newUserCode();
        data.addHostLink({.deviceHash = machineTokenHash(start.deviceCode),
            .userCode = start.userCode,
            .name = name,
            .gpuName = gpuName,
            .createdAt = now,
            .expiresAt = now + LinkLimits::lifetime});
        return start;
    });
}

Result<HostLinkPreview> MarketplaceRules::lookUpHostLink(
    const std::string& userID, const std::string& userCode, const std::string& client)
{
    const Millis now = clock_();
    CodeCheck check;
    auto done = store_.write("link-look-up", [&](StoreTransaction& data) -> Result<> {
        check = checkCode(data, userID, userCode, client, now);
        return {};
    });
    if (!done.ok())
        return done.error();
    if (!check.link)
        return check.refusal;
    return previewOf(*check.link);
}

Result<HostLinkPreview> MarketplaceRules::approveHostLink(
    const std::string& userID, const std::string& userCode, const std::string& client)
{
    const Millis now = clock_();
    CodeCheck check;
    auto done = store_.write("link-approve", [&](StoreTransaction& data) -> Result<> {
        check = checkCode(data, userID, userCode, client, now);
        if (check.link)
            data.approveHostLink(check.link->deviceHash, userID);
        return {};
    });
    if (!done.ok())
        return done.error();
    if (!check.link)
        return check.refusal;
    return previewOf(*check.link);
}

Result<HostLinkPoll> MarketplaceRules::pollHostLink(const std::string& deviceCode)
{
    const Millis now = clock_();
    return store_.write("link-poll", [&](StoreTransaction& data) -> Result<HostLinkPoll> {
        const std::string deviceHash = machineTokenHash(deviceCode);
        data.lock({.hostLinks = {deviceHash}});
        const auto link = data.hostLinkOfDevice(deviceHash);
        if (!link || !link->keyID.empty())
            return Error{ErrorKind::notFound, "This link is unknown or already complete"};
        if (link->expiresAt <= now)
            return HostLinkPoll{HostLinkPoll::State::expired};
        data.setHostLinkPolled(deviceHash, now);
        if (link->lastPollAt != 0 && now - link->lastPollAt < LinkLimits::interval)
            return HostLinkPoll{HostLinkPoll::State::slowDown};
        if (link->approvedBy.empty())
            return HostLinkPoll{HostLinkPoll::State::pending};
        // The key exists from here on, and only as its hash: this reply is the one copy.
        const std::string key = newMachineToken();
        const HostKey record{randomID("", 20), link->approvedBy, link->name, link->gpuName, now};
        data.addHostKey(record, machineTokenHash(key));
        data.setHostLinkKey(deviceHash, record.id);
        return HostLinkPoll{HostLinkPoll::State::linked, key, record.userID, record.name};
    });
}

Result<std::vector<LinkedServer>> MarketplaceRules::linkedServers(const std::string& userID)
{
    const Millis now = clock_();
    settleDueEnds(now);
    return store_.read("linked-servers", [&](StoreTransaction& data) -> Result<std::vector<LinkedServer>> {
        std::vector<LinkedServer> servers;
        for (const HostKey& key : data.hostKeysOf(userID)) {
            LinkedServer server{key.id, key.name, key.gpuName};
            const auto machines = data.machinesOfHostKey(key.id);
            if (!machines.empty()) {
                const Machine& latest = machines.front();
                server.gpuName = latest.gpuName;
                server.hourlyRate = latest.hourlyRate;
                server.lastHeardAt = latest.lastHeardAt;
                if (!latest.listed || !isOnline(latest.lastHeardAt, now))
                    server.state = LinkedServer::State::offline;
                else if (latest.rented)
                    server.state = LinkedServer::State::rented;
                else if (latest.paused)
                    server.state = LinkedServer::State::paused;
                else
                    server.state = LinkedServer::State::listed;
            }
            server.earnings = data.earningsOfHostKey(key.id);
            servers.push_back(std::move(server));
        }
        return servers;
    });
}

Result<> MarketplaceRules::unlinkServer(const std::string& userID, const std::string& linkID)
{
    const Millis now = clock_();
    settleDueEnds(now);
    return store_.write("unlink", [&](StoreTransaction& data) -> Result<> {
        data.lock({.hostKeys = {linkID}});
        const auto key = data.hostKey(linkID);
        if (!key || key->userID != userID || key->revoked)
            return Error{ErrorKind::notFound, "No such linked server"};
        data.revokeHostKey(linkID, now);
        std::vector<std::string> machineIDs;
        for (const Machine& machine : data.machinesOfHostKey(linkID))
            machineIDs.push_back(machine.id);
        data.lock({.machines = machineIDs});
        std::vector<Rental> running;
        RowLocks billed{.users = {key->userID}};
        for (const std::string& machineID : machineIDs) {
            const auto machine = data.machine(machineID);
            if (!machine || !machine->listed)
                continue;
            data.unlistMachine(machineID);
            if (auto rental = data.runningRentalOn(machineID)) {
                billed.rentals.push_back(rental->id);
                billed.users.push_back(rental->renterID);
                running.push_back(std::move(*rental));
            }
        }
        // Rentals and users in one call, after the machines: the lock order holds.
        data.lock(billed);
        for (const Rental& rental : running)
            endAndBill(data, rental, now, now, EndReason::unlisted);
        return {};
    });
}

} // namespace kestrova::server
