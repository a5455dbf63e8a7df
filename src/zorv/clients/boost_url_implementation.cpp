// Boost.URL's compiled part, built into this library rather than loaded as
// libboost_url at import. Definitions here stay hidden like the rest of ours.
#undef BOOST_URL_DYN_LINK
#include <boost/url/src.hpp>
