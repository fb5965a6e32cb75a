#pragma once

#include "util/commandgate.h"

#include <cstddef>

// Every command of the user's, and how it meets the others: read this first.
//
// Each one enters through the model's CommandGate (Model::submitCommand, with
// its body, a member function of the model). It runs at once when no command
// runs and no wait is open; otherwise it is held and runs once they have
// returned, in order. Its turn says what it does to the others:
// - InOrder: waits behind the running command and the held ones.
// - TakesOver: waits its turn too, but the running command gives up its waits
//   at once (a change stops at its next look, an open question is answered
//   Cancel), and every command held before it starts cut short.
// - First: the running command gives up its waits, and this one runs before
//   the held ones, which stay held (they run after a cancelled exit; a
//   confirmed one drops them).
// A held command gives way to a later one with the same key: the latest
// choice of that kind holds. A command decides once, from what the user
// asked for when it was given, never from a state read twice.
enum class UserCommand {
    Connect,
    Disconnect,
    LocationToConnect,
    LocationSelection,
    PortChoice,
    ProtocolChoice,
    ProxyChoice,
    DnsFilteringChoice,
    KillSwitchLift,
    TrayKillSwitch,
    KillSwitchOption,
    LocalNetworkOption,
    ReconnectAfterWake,
    Exit,
};

struct UserCommandRule
{
    UserCommand command;
    // The command's name in the log; where it came from follows.
    const char* name;
    CommandGate::Turn turn;
    // Empty: no held command gives way to this one.
    const char* key;
};

// clang-format off
inline constexpr UserCommandRule kUserCommands[] = {
    // The power button showing Connect (also the start-up connect). Asks for
    // a connect while the engine is idle; otherwise nothing, never a
    // disconnect. Body: Model::connectIfIdle.
    { UserCommand::Connect, "connect", CommandGate::Turn::TakesOver, "" },
    // The power button showing anything else, the tray's Disconnect. Asks
    // for a disconnect (a connect under way is cut short) unless the engine
    // is idle already; never a connect. Body: Model::disconnectUnlessIdle.
    { UserCommand::Disconnect, "disconnect", CommandGate::Turn::TakesOver, "" },
    // A location from the tray, or from the list with connect-on-choice.
    // Ends a connect under way, disconnects, selects, connects; gives up at
    // its next look when a later command takes over. From the list it does
    // nothing when the location was selected already (unless a change to it
    // was cut short before its connect) or the engine is connected or
    // connecting there. Bodies: Model::changeLocation,
    // Model::chooseLocationInList.
    { UserCommand::LocationToConnect, "location to connect to", CommandGate::Turn::TakesOver, "location to connect to" },
    // A location from the list without connect-on-choice: selects it, after
    // whatever runs or is held before it (a held connect is not replaced).
    // Body: Model::chooseLocationInList.
    { UserCommand::LocationSelection, "location selection", CommandGate::Turn::InOrder, "location selection" },
    // Selections: they change the next connect, not the running one.
    // Bodies: Model::setPortById, chooseProtocol, chooseProxy, chooseDnsFiltering.
    { UserCommand::PortChoice, "port choice", CommandGate::Turn::InOrder, "" },
    { UserCommand::ProtocolChoice, "protocol choice", CommandGate::Turn::InOrder, "" },
    { UserCommand::ProxyChoice, "proxy choice", CommandGate::Turn::InOrder, "" },
    { UserCommand::DnsFilteringChoice, "DNS-filtering choice", CommandGate::Turn::InOrder, "" },
    // "Disable killswitch" in the window or the tray, and the debug page's.
    // Its wait for another client's session lock gives way to a later
    // command that takes over. Body: Model::restoreDefaultRoute.
    { UserCommand::KillSwitchLift, "lift the kill switch", CommandGate::Turn::InOrder, "" },
    // The tray's kill-switch toggle. Body: Model::toggleKillSwitchFromTray.
    { UserCommand::TrayKillSwitch, "kill switch from the tray", CommandGate::Turn::InOrder, "" },
    // The options applied to the running connection, on the option's value
    // when their turn comes. Bodies: Model::applyKillSwitchOption,
    // Model::applyLocalNetworkOption.
    { UserCommand::KillSwitchOption, "kill-switch option", CommandGate::Turn::InOrder, "kill-switch option" },
    { UserCommand::LocalNetworkOption, "local-network option", CommandGate::Turn::InOrder, "local-network option" },
    // A wake with forced reconnects on: disconnects, pauses, connects; gives
    // way like a change. Body: Model::reconnectAfterWake.
    { UserCommand::ReconnectAfterWake, "reconnect after a wake", CommandGate::Turn::InOrder, "" },
    // Exit from the window or the tray, and the window's close: asks where
    // something would be lost; a confirmed exit closes the gate (what is
    // held is dropped). Bodies: Model::exitIfConfirmed, Model::closeIfConfirmed.
    { UserCommand::Exit, "exit", CommandGate::Turn::First, "exit" },
};
// clang-format on

constexpr bool userCommandsInOrder()
{
    for (std::size_t i = 0; i < sizeof(kUserCommands) / sizeof(kUserCommands[0]); ++i) {
        if (static_cast<std::size_t>(kUserCommands[i].command) != i)
            return false;
    }
    return sizeof(kUserCommands) / sizeof(kUserCommands[0]) == static_cast<std::size_t>(UserCommand::Exit) + 1;
}
static_assert(userCommandsInOrder(), "one rule for every user command, in the order of the enumeration");

constexpr const UserCommandRule& userCommandRule(UserCommand command)
{
    return kUserCommands[static_cast<std::size_t>(command)];
}
