// Asio before any standard header, as a source of the program that starts with it sees it.
#include <boost/asio/detail/thread.hpp>

#include <typeinfo>

const std::type_info& asioThreadWhenFirst()
{
    return typeid(boost::asio::detail::thread);
}
