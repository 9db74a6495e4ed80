#pragma once

// The pages of the service's site, as the redirect addresses name them, and
// the names of the parameters sent with them. Seeded pages sign the user in;
// "restoreFiles" and "signup" go through the short redirect; "pricequery",
// "getcarriers" and "sendsmswithlogon" are fetched, not opened; "sendlog" is
// the log upload's target.
namespace QOvPageKey {
constexpr char Files[] = "files";
constexpr char Home[] = "home";
constexpr char MyAccount[] = "myaccount";
constexpr char TellFriend[] = "tellfriend";
constexpr char RemoveComputer[] = "removecomputer";
constexpr char SharedWithMe[] = "sharedwithme";
constexpr char AccountUpgrade[] = "accountupgrade";
constexpr char Albums[] = "albums";
constexpr char SendFiles[] = "sendfiles";
constexpr char ShareFolder[] = "sharefolder";
constexpr char ShareAlbum[] = "sharealbum";
constexpr char ShareFolderProp[] = "sharefolderprop";
constexpr char FileVersion[] = "fileversion";
constexpr char RestoreFiles[] = "restoreFiles";
constexpr char Signup[] = "signup";
constexpr char PriceQuery[] = "pricequery";
constexpr char GetCarriers[] = "getcarriers";
constexpr char SendSmsWithLogon[] = "sendsmswithlogon";
constexpr char SendLog[] = "sendlog";
} // namespace QOvPageKey

namespace QOvPageParam {
constexpr char FolderId[] = "fid";     // a folder or file id
constexpr char WorkspaceId[] = "wid";  // a computer's id
constexpr char AlbumId[] = "aid";
constexpr char FileIds[] = "fileids";  // record ids joined by ","
constexpr char Bytes[] = "bytes";      // a storage amount, decimal
constexpr char ProposedTotalBytes[] = "proposedTotalBytes";
constexpr char Carrier[] = "carrier";
constexpr char Number[] = "number";
} // namespace QOvPageParam
