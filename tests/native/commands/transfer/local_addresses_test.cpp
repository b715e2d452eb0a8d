/*
 * Checks address sorting, text formatting, subnet matching and the choice of the local address,
 * first as plain functions over tables of literals and then against the kernel. The table tests
 * parse text into Asio addresses, call the code and compare the result with literals. The kernel
 * tests pass ZELVIC_IN_NETNS a list of ip commands and a body, and the body's expected values
 * follow from those commands, so the two must be changed together.
 */
#include "support/net/local_addresses.hpp"
#include "commands/transfer/netns.hpp"
#include "commands/transfer/transfer_commands.hpp"
#include "helpers/capture.hpp"
#include "platform/command_table.hpp"
#include "platform/runtime.hpp"

#include <gtest/gtest.h>

using namespace zelvic;
using support::net::IpAddress;
using test_support::lan_address;

namespace {

// Keeps order and duplicates, which the sorting test needs as its input. make_address throws on
// malformed text, so a typo in a table ends the test with an exception and not with a shorter
// list.
std::vector<IpAddress> parse(const std::vector<std::string>& texts) {
    std::vector<IpAddress> list;
    for (const auto& t : texts) list.push_back(boost::asio::ip::make_address(t));
    return list;
}

TEST(LocalAddresses, SortsNumericallyIpv4FirstAndKeepsEachOnce) {
    struct Case {
        std::vector<std::string> listed;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {{"10.0.0.2", "9.0.0.1", "fe80::1", "::1"}, {"9.0.0.1", "10.0.0.2", "::1", "fe80::1"}},
        {{"10.0.0.10", "10.0.0.9", "192.168.1.1", "10.0.0.9"},
         {"10.0.0.9", "10.0.0.10", "192.168.1.1"}},
        // The same link-local address on two interfaces differs only by zone: once, without it.
        {{"fe80::1%1", "fe80::1%2", "2001:db8::1", "::ffff:1.2.3.4", "1.2.3.4"},
         {"1.2.3.4", "::ffff:1.2.3.4", "2001:db8::1", "fe80::1"}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(support::net::local_addresses_to_strings(
                      support::net::sort_unique_addresses(parse(c.listed))),
                  c.expected)
            << ::testing::PrintToString(c.listed);
    }
}

TEST(LocalAddresses, FormatsIpv6AsRfc5952) {
    const std::pair<const char*, const char*> cases[] = {
        {"::", "::"},
        {"::1", "::1"},
        {"FE80:0:0:0:0:0:0:1", "fe80::1"},
        {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},     // first of two equal runs
        {"2001:db8:0:0:0:1:0:0", "2001:db8::1:0:0"},       // the longer run wins
        {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // a single zero group stays
        {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
        {"::192.0.2.1", "::c000:201"},  // IPv4-compatible is not mixed notation
        {"2001:db8::abcd:ef", "2001:db8::abcd:ef"},
        {"192.0.2.33", "192.0.2.33"},
    };
    // Each input is parsed before it is formatted, so a spelling such as FE80:0:0:0:0:0:0:1 cannot
    // pass by being echoed back.
    for (const auto& [input, text] : cases)
        EXPECT_EQ(support::net::format_local_address(boost::asio::ip::make_address(input)), text)
            << input;
}

TEST(LocalAddresses, ConnectedSubnets) {
    support::net::Ipv4Interface lan;
    lan.address = boost::asio::ip::make_address_v4("198.18.0.1");
    lan.netmask = boost::asio::ip::make_address_v4("255.255.255.0");
    support::net::Ipv4Interface tunnel;
    tunnel.address = boost::asio::ip::make_address_v4("203.0.113.1");
    tunnel.netmask = boost::asio::ip::make_address_v4("255.255.255.255");
    tunnel.point_to_point = true;
    tunnel.peer = boost::asio::ip::make_address_v4("203.0.113.9");
    const std::vector<support::net::Ipv4Interface> interfaces{lan, tunnel};
    const std::pair<const char*, bool> cases[] = {
        {"198.18.0.77", true},  {"198.18.1.1", false}, {"203.0.113.9", true},
        {"203.0.113.8", false}, {"8.8.8.8", false},
    };
    for (const auto& [sender, connected] : cases)
        EXPECT_EQ(
            support::net::on_connected_subnet(interfaces, boost::asio::ip::make_address_v4(sender)),
            connected)
            << sender;
}

// The command as the router runs it, on the kernel's real list inside a namespace.
TEST(LocalAddresses, CommandListsTheNamespacesAddresses) {
    // The parentheses around the vector keep the commas in its braces from splitting the macro
    // argument.
    ZELVIC_IN_NETNS(
        (std::vector<std::string>{"ip link set lo up", "ip addr add 10.0.0.2/32 dev lo",
                                  "ip addr add 9.0.0.1/32 dev lo", "ip addr add fe80::1/64 dev lo",
                                  // a second interface (left down) holding an address lo has too
                                  "ip link add zv0 type veth peer name zv1",
                                  "ip addr add 9.0.0.1/32 dev zv0"}),
        [] {
            platform::CommandTable table;
            transfer::register_commands(table);
            platform::Runtime runtime(1, 1);
            auto [call, sink] = test_support::make_call("get_local_interfaces");
            // ASSERT macros return from the enclosing function, here the lambda, so the reply is
            // not read when dispatch fails.
            ASSERT_TRUE(platform::dispatch_command(table, runtime, call));
            auto reply = sink->wait();
            ASSERT_TRUE(reply);
            ASSERT_EQ(reply->kind, platform::Reply::Kind::value) << reply->failure;
            const bool ipv6 = test_support::shell("test -e /proc/net/if_inet6") == 0;
            platform::json expected = {"9.0.0.1", "10.0.0.2", "127.0.0.1"};
            if (ipv6) {
                expected.push_back("::1");
                expected.push_back("fe80::1");
            }
            EXPECT_EQ(reply->value, expected);
        });
}

TEST(LocalAddresses, LocalIpIsTheRoutesPreferredSource) {
    ZELVIC_IN_NETNS((std::vector<std::string>{"ip link set lo up"}), [] {
        try {
            support::net::get_local_ip();
            // Reached only when get_local_ip returned instead of throwing, so a missing exception
            // counts as a failure.
            ADD_FAILURE() << "a host without routes has no local address";
        } catch (const support::net::LocalAddressError& e) {
            EXPECT_STREQ(
                e.what(),
                "The Local IP Address wasn't available in the network interfaces list/table");
        }
    });
    ZELVIC_IN_NETNS((std::vector<std::string>{"ip link set lo up", lan_address}),
                    [] { EXPECT_EQ(support::net::get_local_ip().to_string(), "198.18.0.1"); });
    // Not simply the interface's first address: the source the route names.
    ZELVIC_IN_NETNS((std::vector<std::string>{"ip link set lo up", lan_address,
                                              "ip addr add 198.18.0.7/24 dev zv0",
                                              "ip route replace default dev zv0 src 198.18.0.7"}),
                    [] { EXPECT_EQ(support::net::get_local_ip().to_string(), "198.18.0.7"); });
}

}  // namespace
