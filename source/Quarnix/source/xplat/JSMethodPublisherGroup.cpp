// The group of publishers that a window hosting a page calls.
#include "JSMethodPublisher.h"

// A name offered by several publishers ends up with the last of them in the vector, since later
// registrations overwrite earlier ones in mMethodIndex.
JSMethodPublisherGroup::JSMethodPublisherGroup(std::vector<JSMethodPublisherInterface*>& publishers) {
    for (JSMethodPublisherInterface* publisher : publishers) RegisterPublisher(publisher);
}

void JSMethodPublisherGroup::RegisterPublisher(JSMethodPublisherInterface* publisher) {
    // This is a copy taken once: a method the publisher registers later stays unknown to the group
    // until the publisher is registered again.
    std::map<std::string, unsigned int> methods = publisher->GetAllMethods();
    for (std::map<std::string, unsigned int>::const_iterator it = methods.begin(); it != methods.end(); ++it) {
        // Ids of different publishers can coincide, so the group numbers entries by position in
        // mMethods and keeps the publisher's own id beside the pointer. With two publishers of one
        // method each, both with id 0, the second gets group id 1.
        mMethods.push_back(std::make_pair(it->first, std::make_pair(publisher, it->second)));
        mMethodIndex[it->first] = static_cast<unsigned int>(mMethods.size() - 1);
    }
}

std::map<std::string, unsigned int> JSMethodPublisherGroup::GetAllMethods() { return mMethodIndex; }

bool JSMethodPublisherGroup::InvokeMethodByName(const std::string& name, const std::vector<std::string>& args,
                                                std::string& result) {
    std::map<std::string, unsigned int>::const_iterator found = mMethodIndex.find(name);
    if (found == mMethodIndex.end()) return false;
    return InvokeMethodByID(found->second, args, result);
}

bool JSMethodPublisherGroup::InvokeMethodByID(unsigned int id, const std::vector<std::string>& args,
                                              std::string& result) {
    if (id >= mMethods.size()) return false;
    return mMethods[id].second.first->InvokeMethodByID(mMethods[id].second.second, args, result);
}
