// The maker's addresses, shown in messages and opened at start-up.
#pragma once

namespace duetwave::maker {

inline constexpr char kHomePage[] = "https://www.quorvane.example/";
inline constexpr char kContactPage[] = "https://www.quorvane.example/contact";
inline constexpr char kSupportEmail[] = "support@quorvane.example";

}  // namespace duetwave::maker
