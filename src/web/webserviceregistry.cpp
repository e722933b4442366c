#include "webserviceregistry.h"

#include "web/pendingwebservice.h"
#include "web/servicelist.h"
#include "web/services/agents/agentcampaignswebservice.h"
#include "web/services/agents/availabilityagents.h"
#include "web/services/agents/changeuserstate.h"
#include "web/services/agents/getavailablepeers.h"
#include "web/services/agents/getgroupusers.h"
#include "web/services/agents/getuserextension.h"
#include "web/services/agents/getusers.h"
#include "web/services/agents/isgroupwithusers.h"
#include "web/services/agents/userlistservice.h"
#include "web/services/calls/callhangup.h"
#include "web/services/calls/callstatusservice.h"
#include "web/services/calls/launchcallwebservice.h"
#include "web/services/calls/predictivedialerstatus.h"
#include "web/services/calls/recordingwebservices.h"
#include "web/services/calls/spywebservice.h"
#include "web/services/calls/startplayback.h"
#include "web/services/crm/answerstatus.h"
#include "web/services/crm/callbackcontact.h"
#include "web/services/crm/getagenda.h"
#include "web/services/crm/getcallbackdata.h"
#include "web/services/crm/getconfigurecontact.h"
#include "web/services/crm/getcontacts.h"
#include "web/services/crm/getcontractingclientdata.h"
#include "web/services/crm/getdealershowflows.h"
#include "web/services/crm/searchcontacts.h"
#include "web/services/crm/setagenda.h"
#include "web/services/crm/setcontact.h"
#include "web/services/crm/setcontractingclientdata.h"
#include "web/services/crm/showflowanswerdata.h"
#include "web/services/intake/actioncampaignmember.h"
#include "web/services/intake/addcampaigncontact.h"
#include "web/services/intake/addcampaignphone.h"
#include "web/services/intake/cancelcampaignphone.h"
#include "web/services/intake/createcampaignwebservice.h"
#include "web/services/intake/deletedistributionrule.h"
#include "web/services/intake/getcampaignmember.h"
#include "web/services/intake/getcampaigns.h"
#include "web/services/intake/getdistributiongoals.h"
#include "web/services/intake/getdistributionrules.h"
#include "web/services/intake/getleadassignedcampaign.h"
#include "web/services/intake/getpendingleads.h"
#include "web/services/intake/getsources.h"
#include "web/services/intake/insertdistributiongoal.h"
#include "web/services/intake/insertdistributionrule.h"
#include "web/services/intake/insertleadincampaign.h"
#include "web/services/intake/processpendinglead.h"
#include "web/services/intake/recyclecalls.h"
#include "web/services/intake/registercallwebservice.h"
#include "web/services/intake/setcampaignpriority.h"
#include "web/services/intake/updateansweringmachine.h"
#include "web/services/leads/actioncategories.h"
#include "web/services/leads/actionsource.h"
#include "web/services/leads/agentsalesreport.h"
#include "web/services/leads/cancellationreasons.h"
#include "web/services/leads/configureproducts.h"
#include "web/services/leads/getgeneratedcalls.h"
#include "web/services/leads/getleadhistorical.h"
#include "web/services/leads/getleadinfo.h"
#include "web/services/leads/getmissedcalls.h"
#include "web/services/leads/gettimeworking.h"
#include "web/services/leads/getproductivityday.h"
#include "web/services/leads/getproductivitymonth.h"
#include "web/services/leads/getspreadleads.h"
#include "web/services/leads/gettypes.h"
#include "web/services/leads/typologyreport.h"
#include "web/services/leads/webmutex.h"

namespace WebServiceRegistry {

namespace {

template <typename Service>
BaseWebService* createService(const QString& path, QObject* parent)
{
    return new Service(path, parent);
}

} // namespace

const QList<Row>& rows()
{
    // One row per service object; a new service is a new row (see ARCHITECTURE.md).
    static const QList<Row> table = {
        {{QStringLiteral("getTimeWorking")}, Services, Services, QStringLiteral("GetTimeWorking"), &createService<GetTimeWorking>},
        {{QStringLiteral("clickToCall")}, Services, Services, QStringLiteral("LaunchCallWebService"), &createService<LaunchCallWebService>},
        {{QStringLiteral("spyCall")}, Services, Services, QStringLiteral("SpyWebService"), &createService<SpyWebService>},
        {{QStringLiteral("wishperCall")}, Services, Services, QStringLiteral("WishperWebService"), &createService<WishperWebService>},
        {{QStringLiteral("startRecording"), QStringLiteral("startRecordingExtension")}, Services, Services, QStringLiteral("StartRecordingWebService"), &createService<StartRecordingWebService>},
        {{QStringLiteral("endRecording"), QStringLiteral("endRecordingExtension")}, Services, Services, QStringLiteral("EndRecordignWebService"), &createService<EndRecordignWebService>},
        {{QStringLiteral("changeAgentState")}, Services, Services, QStringLiteral("ChangeUserState"), &createService<ChangeUserState>},
        {{QStringLiteral("agents")}, Services, Services, QStringLiteral("AgentCampaignsWebService"), &createService<AgentCampaignsWebService>},
        {{QStringLiteral("createCampaign")}, Services, Services, QStringLiteral("CreateCampaignWebService"), &createService<CreateCampaignWebService>},
        {{QStringLiteral("cancelCampaignPhone")}, Services, Services, QStringLiteral("CancelCampaignPhone"), &createService<CancelCampaignPhone>},
        {{QStringLiteral("updateAnsweringMachine")}, Services, Services, QStringLiteral("UpdateAnsweringMachine"), &createService<UpdateAnsweringMachine>},
        {{QStringLiteral("addCampaignPhone")}, Services, Services, QStringLiteral("AddCampaignPhone"), &createService<AddCampaignPhone>},
        {{QStringLiteral("addCampaignContact")}, Services, Services, QStringLiteral("AddCampaignContact"), &createService<AddCampaignContact>},
        {{QStringLiteral("availabilityAgents")}, Services, Services, QStringLiteral("AvailabilityAgents"), &createService<AvailabilityAgents>},
        {{QStringLiteral("callBackContact")}, Services, Services, QStringLiteral("CallBackContact"), &createService<CallBackContact>},
        {{QStringLiteral("callHangUp")}, Services, Services, QStringLiteral("CallHangUp"), &createService<CallHangUp>},
        {{QStringLiteral("getContacts")}, Services, Services, QStringLiteral("GetContacts"), &createService<GetContacts>},
        {{QStringLiteral("getAgenda")}, Services, Services, QStringLiteral("GetAgenda"), &createService<GetAgenda>},
        {{QStringLiteral("getAvailablePeers")}, Services, Services, QStringLiteral("GetAvailablePeers"), &createService<GetAvailablePeers>},
        {{QStringLiteral("startPlayback")}, Services, Services, QStringLiteral("StartPlayback"), &createService<StartPlayback>},
        {{QStringLiteral("setAgenda")}, Services, Services, QStringLiteral("SetAgenda"), &createService<SetAgenda>},
        {{QStringLiteral("setContact")}, Services, Services, QStringLiteral("SetContact"), &createService<SetContact>},
        {{QStringLiteral("stopPlayback")}, Services, Services, QStringLiteral("StopPlayback"), &createService<StopPlayback>},
        {{QStringLiteral("userListService")}, Services, Services, QStringLiteral("UserListService"), &createService<UserListService>},
        {{QStringLiteral("callStatus")}, Services, Services, QStringLiteral("CallStatus"), &createService<CallStatus>},
        {{QStringLiteral("leadRegisterCall")}, Both, W3k, QStringLiteral("RegisterCallWebService"), &createService<RegisterCallWebService>},
        {{QStringLiteral("getPendingLeads")}, Both, W3k, QStringLiteral("GetPendingLeads"), &createService<GetPendingLeads>},
        {{QStringLiteral("getGeneratedCalls")}, Both, W3k, QStringLiteral("GetGeneratedCalls"), &createService<GetGeneratedCalls>},
        {{QStringLiteral("processPendingLead")}, Both, W3k, QStringLiteral("ProcessPendingLead"), &createService<ProcessPendingLead>},
        {{QStringLiteral("insertDistributionRule")}, Both, W3k, QStringLiteral("InsertDistributionRule"), &createService<InsertDistributionRule>},
        {{QStringLiteral("getDistributionRules")}, Both, W3k, QStringLiteral("GetDistributionRules"), &createService<GetDistributionRules>},
        {{QStringLiteral("deleteDistributionRule")}, Both, W3k, QStringLiteral("DeleteDistributionRule"), &createService<DeleteDistributionRule>},
        {{QStringLiteral("insertDistributionGoal")}, Both, W3k, QStringLiteral("InsertDistributionGoal"), &createService<InsertDistributionGoal>},
        {{QStringLiteral("getDistributionGoals")}, Both, W3k, QStringLiteral("GetDistributionGoals"), &createService<GetDistributionGoals>},
        {{QStringLiteral("getUsers")}, Both, W3k, QStringLiteral("GetUsers"), &createService<GetUsers>},
        {{QStringLiteral("getCampaigns")}, Both, W3k, QStringLiteral("GetCampaigns"), &createService<GetCampaigns>},
        {{QStringLiteral("getSources")}, Both, W3k, QStringLiteral("GetSources"), &createService<GetSources>},
        {{QStringLiteral("actionCampaignMember")}, Both, W3k, QStringLiteral("ActionCampaignMember"), &createService<ActionCampaignMember>},
        {{QStringLiteral("getCampaignMember")}, Both, W3k, QStringLiteral("GetCampaignMember"), &createService<GetCampaignMember>},
        {{QStringLiteral("setCampaignPriority")}, Both, W3k, QStringLiteral("SetCampaignPriority"), &createService<SetCampaignPriority>},
        {{QStringLiteral("getLeadAssignedCampaign")}, Both, W3k, QStringLiteral("GetLeadAssignedCampaign"), &createService<GetLeadAssignedCampaign>},
        {{QStringLiteral("insertLeadInCampaign")}, Both, W3k, QStringLiteral("InsertLeadInCampaign"), &createService<InsertLeadInCampaign>},
        {{QStringLiteral("recycleCalls")}, Both, W3k, QStringLiteral("RecycleCalls"), &createService<RecycleCalls>},
        {{QStringLiteral("getGroupUsers")}, Both, W3k, QStringLiteral("GetGroupUsers"), &createService<GetGroupUsers>},
        {{QStringLiteral("isGroupWithUsers")}, Both, W3k, QStringLiteral("IsGroupWithUsers"), &createService<IsGroupWithUsers>},
        {{QStringLiteral("getDealerShowFlows")}, Both, W3k, QStringLiteral("GetDealerShowFlows"), &createService<GetDealerShowFlows>},
        {{QStringLiteral("getContractingClientData")}, Both, W3k, QStringLiteral("GetContractingClientData"), &createService<GetContractingClientData>},
        {{QStringLiteral("setContractingClientData")}, Both, W3k, QStringLiteral("SetContractingClientData"), &createService<SetContractingClientData>},
        {{QStringLiteral("configureProducts")}, Both, W3k, QStringLiteral("ConfigureProducts"), &createService<ConfigureProducts>},
        {{QStringLiteral("getCallBackData")}, Both, W3k, QStringLiteral("GetCallBackData"), &createService<GetCallBackData>},
        {{QStringLiteral("answerStatus")}, Both, W3k, QStringLiteral("AnswerStatus"), &createService<AnswerStatus>},
        {{QStringLiteral("getMissedCalls")}, Both, W3k, QStringLiteral("GetMissedCalls"), &createService<GetMissedCalls>},
        {{QStringLiteral("actionCategories")}, Both, W3k, QStringLiteral("ActionCategories"), &createService<ActionCategories>},
        {{QStringLiteral("getTypes")}, Both, W3k, QStringLiteral("GetTypes"), &createService<GetTypes>},
        {{QStringLiteral("getSpreadLeads")}, Both, W3k, QStringLiteral("GetSpreadLeads"), &createService<GetSpreadLeads>},
        {{QStringLiteral("showFlowAnswerData")}, Both, W3k, QStringLiteral("ShowFlowAnswerData"), &createService<ShowFlowAnswerData>},
        {{QStringLiteral("getUserExtension")}, Both, W3k, QStringLiteral("GetUserExtension"), &createService<GetUserExtension>},
        {{QStringLiteral("agentSalesReport")}, W3k, W3k, QStringLiteral("AgentSalesReport"), &createService<AgentSalesReport>},
        {{QStringLiteral("getProductivityDay")}, Both, W3k, QStringLiteral("GetProductivityDay"), &createService<GetProductivityDay>},
        {{QStringLiteral("getProductivityMonth")}, Both, W3k, QStringLiteral("GetProductivityMonth"), &createService<GetProductivityMonth>},
        {{QStringLiteral("typologyReport")}, W3k, W3k, QStringLiteral("TypologyReport"), &createService<TypologyReport>},
        {{QStringLiteral("getLeadHistorical")}, Both, W3k, QStringLiteral("GetLeadHistorical"), &createService<GetLeadHistorical>},
        {{QStringLiteral("actionSource")}, Both, W3k, QStringLiteral("ActionSource"), &createService<ActionSource>},
        {{QStringLiteral("getConfigureContact")}, Both, W3k, QStringLiteral("GetConfigureContact"), &createService<GetConfigureContact>},
        {{QStringLiteral("searchContacts")}, Both, W3k, QStringLiteral("SearchContacts"), &createService<SearchContacts>},
        {{QStringLiteral("getLeadInfo")}, Both, W3k, QStringLiteral("GetLeadInfo"), &createService<GetLeadInfo>},
        {{QStringLiteral("webMutex")}, Both, W3k, QStringLiteral("WebMutex"), &createService<WebMutex>},
        {{QStringLiteral("cancellationReasons")}, Both, W3k, QStringLiteral("CancellationReasons"), &createService<CancellationReasons>},
        {{QStringLiteral("predictiveDialerStatus")}, Services, Services, QStringLiteral("PredictiveDialerStatus"), &createService<PredictiveDialerStatus>},
    };
    return table;
}

ServiceList* build(QObject* parent)
{
    auto* root = new ServiceList(QString(), parent);
    auto* services = new ServiceList(QStringLiteral("/services"), root);
    auto* w3k = new ServiceList(QStringLiteral("/w3K"), root);
    root->addService(QStringLiteral("services"), services);
    // The pages show the directory's path "/w3K": its links reach it too.
    root->addService(QStringLiteral("w3k"), w3k);
    root->addService(QStringLiteral("w3K"), w3k);

    for (const Row& row : rows()) {
        ServiceList* own = row.ownDirectory == W3k ? w3k : services;
        const QString path = own->path() + QLatin1Char('/') + row.keys.first();
        BaseWebService* service = row.factory ? row.factory(path, own) : new PendingWebService(path, row.className, own);
        for (const QString& key : row.keys) {
            if (row.registeredIn & Services)
                services->addService(key, service);
            if (row.registeredIn & W3k)
                w3k->addService(key, service);
        }
    }
    return root;
}

} // namespace WebServiceRegistry
