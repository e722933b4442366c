<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es_ES">
<context>
    <name>ActionCampaignMember</name>
    <message>
        <source>Wrong Service</source>
        <translation>Servicio incorrecto</translation>
    </message>
</context>
<context>
    <name>ActionCategories</name>
    <message>
        <source>Wrong Service</source>
        <translation>Servicio incorrecto</translation>
    </message>
</context>
<context>
    <name>ActionSource</name>
    <message>
        <source>Wrong Service</source>
        <translation>Servicio incorrecto</translation>
    </message>
</context>
<context>
    <name>AddCampaignContact</name>
    <message>
        <source>Wrong Service</source>
        <translation>Servicio erróneo</translation>
    </message>
    <message>
        <source>ERROR: Connecting DB</source>
        <translation>ERROR: Conectando con la BD</translation>
    </message>
    <message>
        <source>Contact inserted successfully in campaign %1</source>
        <translation>Contacto insertado correctamente en la campaña %1</translation>
    </message>
    <message>
        <source> ERROR: contact field &apos;%1&apos; of campaign %2 is not a column of mv_contacts</source>
        <translation> ERROR: el campo de contacto &apos;%1&apos; de la campaña %2 no es una columna de mv_contacts</translation>
    </message>
    <message>
        <source> ERROR: Couldn&apos;t begin the transaction for campaign &apos;%1&apos;: %2</source>
        <translation> ERROR: No se pudo iniciar la transacción para la campaña &apos;%1&apos;: %2</translation>
    </message>
    <message>
        <source> ERROR: Couldn&apos;t commit the contact in campaign &apos;%1&apos;: %2</source>
        <translation> ERROR: No se pudo confirmar el contacto en la campaña &apos;%1&apos;: %2</translation>
    </message>
    <message>
        <source> ERROR: Couldn&apos;t check duplicated phone %1. %2</source>
        <translation> ERROR: No se pudo comprobar el teléfono duplicado %1. %2</translation>
    </message>
    <message>
        <source>Phone %1 filled with one or more contacts </source>
        <translation>Teléfono %1 ocupado por uno o más contactos </translation>
    </message>
    <message>
        <source>Contact with pending calls. Don&apos;t insert</source>
        <translation>Contacto con llamadas pendientes. No se inserta</translation>
    </message>
    <message>
        <source>New calls will be inserted.</source>
        <translation>Se insertarán nuevas llamadas.</translation>
    </message>
    <message>
        <source> ERROR: Couldn&apos;t insert the duplicated control for contactId %1: %2</source>
        <translation> ERROR: No se pudo insertar el control de duplicados para el contacto %1: %2</translation>
    </message>
    <message>
        <source>no such contact</source>
        <translation>el contacto no existe</translation>
    </message>
    <message>
        <source> ERROR: Couldn&apos;t get contactId %1. %2</source>
        <translation> ERROR: No se pudo obtener el contacto %1. %2</translation>
    </message>
    <message>
        <source> ERROR: Couldn&apos;t insert the contact in campaign &apos;%1&apos;: %2</source>
        <translation> ERROR: No se pudo insertar el contacto en la campaña &apos;%1&apos;: %2</translation>
    </message>
    <message>
        <source> ERROR: Couldn&apos;t cancel the mobile phonenumber &apos;%1&apos; in campaign &apos;%2&apos;</source>
        <translation> ERROR: No se pudo cancelar el móvil &apos;%1&apos; en la campaña &apos;%2&apos;</translation>
    </message>
    <message>
        <source> ERROR: Couldn&apos;t insert the mobile phonenumber &apos;%1&apos; in campaign &apos;%2&apos;</source>
        <translation> ERROR: No se pudo insertar el móvil &apos;%1&apos; en la campaña &apos;%2&apos;</translation>
    </message>
    <message>
        <source> ERROR: Couldn&apos;t check mobile phone %1 in Robinson list. %2</source>
        <translation> ERROR: No se pudo comprobar el móvil %1 en la lista Robinson. %2</translation>
    </message>
    <message>
        <source>no such phone</source>
        <translation>el teléfono no existe</translation>
    </message>
    <message>
        <source> ERROR: Couldn&apos;t select the mobile phoneid. %1</source>
        <translation> ERROR: No se pudo seleccionar el phoneid del móvil. %1</translation>
    </message>
    <message>
        <source> ERROR: Couldn&apos;t insert mobile phoneid &apos;%1&apos; in phonestatus. %2.</source>
        <translation> ERROR: No se pudo insertar el phoneid del móvil &apos;%1&apos; en phonestatus. %2.</translation>
    </message>
    <message>
        <source> ERROR: Couldn&apos;t insert the phonenumber &apos;%1&apos; in campaign &apos;%2&apos;. %3.</source>
        <translation> ERROR: No se pudo insertar el teléfono &apos;%1&apos; en la campaña &apos;%2&apos;. %3.</translation>
    </message>
    <message>
        <source> ERROR: Couldn&apos;t check phone %1 in Robinson list. %2</source>
        <translation> ERROR: No se pudo comprobar el teléfono %1 en la lista Robinson. %2</translation>
    </message>
    <message>
        <source> ERROR: Couldn&apos;t insert phoneid &apos;%1&apos; in phonestatus. %2.</source>
        <translation> ERROR: No se pudo insertar el phoneid &apos;%1&apos; en phonestatus. %2.</translation>
    </message>
</context>
<context>
    <name>AgentExtension</name>
    <message>
        <source>Requesting the list of agents.</source>
        <translation>Solicitando la lista de agentes.</translation>
    </message>
    <message>
        <source>Agent list retrieved.</source>
        <translation>Lista de agentes obtenida.</translation>
    </message>
    <message>
        <source>Requesting the agents&apos; passwords for authentication.</source>
        <translation>Solicitando las contraseñas de los agentes para la autenticación.</translation>
    </message>
    <message>
        <source>Couldn&apos;t get the list of Asterisk agents. Permission denied.

Please set the &quot;agent&quot; permission of your user in the manager.conf configuration file.</source>
        <extracomment>Please don&apos;t translate &quot;agent&quot; since it&apos;s a keyword.</extracomment>
        <translation>No se ha podido obtener la lista de agentes de Asterisk. Permiso denegado.

Asigne el permiso &quot;agent&quot; a su usuario en el fichero de configuración manager.conf.</translation>
    </message>
    <message>
        <source>Couldn&apos;t get the list of Asterisk agents because Asterisk doesn&apos;t support it.</source>
        <translation>No se ha podido obtener la lista de agentes de Asterisk porque Asterisk no lo admite.</translation>
    </message>
    <message>
        <source>Error while trying to get the list of Asterisk agents: %1</source>
        <translation>Error al intentar obtener la lista de agentes de Asterisk: %1</translation>
    </message>
    <message>
        <source>Couldn&apos;t get the agent passwords because Asterisk doesn&apos;t support it.</source>
        <translation>No se han podido obtener las contraseñas de los agentes porque Asterisk no lo admite.</translation>
    </message>
    <message>
        <source>Permission to read configuration files denied.

It is required in order to read the %1 configuration file to get the passwords of the agents. Please set the &quot;config&quot; permission of your user in the manager.conf configuration file if you want to be able to use this feature.</source>
        <extracomment>Please don&apos;t translate &quot;config&quot; since it&apos;s a keyword.</extracomment>
        <translation>Permiso denegado para leer ficheros de configuración.

Es necesario para leer el fichero de configuración %1 y obtener las contraseñas de los agentes. Asigne el permiso &quot;config&quot; a su usuario en el fichero de configuración manager.conf si desea utilizar esta función.</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>%1 configuration file not found, so the passwords of the agents defined in it can&apos;t be read.</source>
        <translation>No se ha encontrado el fichero de configuración %1, por lo que no se pueden leer las contraseñas de los agentes definidos en él.</translation>
    </message>
    <message>
        <source>Error while trying to read the %1 configuration file: %2</source>
        <translation>Error al intentar leer el fichero de configuración %1: %2</translation>
    </message>
</context>
<context>
    <name>AgentLoginExtension</name>
    <message>
        <source>Global variable AGENTBYCALLERID_%1 cleared.</source>
        <translation>Variable global AGENTBYCALLERID_%1 borrada.</translation>
    </message>
    <message>
        <source>Global variable AGENTBYCALLERID_%1 set to agent number %2 (&apos;%3&apos;).</source>
        <translation>Variable global AGENTBYCALLERID_%1 fijada al número de agente %2 (&apos;%3&apos;).</translation>
    </message>
    <message>
        <source>Tried to log in agent &apos;%1&apos; but it&apos;s not in the list of valid agents provided by Asterisk.</source>
        <translation>Se ha intentado iniciar la sesión del agente &apos;%1&apos;, pero no está en la lista de agentes válidos que proporciona Asterisk.</translation>
    </message>
    <message>
        <source>Logging in agent &apos;%1&apos; on extension &apos;%2&apos; and context &apos;%3&apos;.</source>
        <translation>Iniciando la sesión del agente &apos;%1&apos; en la extensión &apos;%2&apos; y el contexto &apos;%3&apos;.</translation>
    </message>
    <message>
        <source>Tried to log out an agent that has already logged out.</source>
        <translation>Se ha intentado cerrar la sesión de un agente que ya la había cerrado.</translation>
    </message>
    <message>
        <source>Tried to log out an agent but nobody logged into the program.</source>
        <translation>Se ha intentado cerrar la sesión de un agente, pero nadie ha iniciado sesión en el programa.</translation>
    </message>
    <message>
        <source>Logging out agent &apos;%1&apos;.</source>
        <translation>Cerrando la sesión del agente &apos;%1&apos;.</translation>
    </message>
    <message>
        <source>Permission to log in the agent denied.

Please set the &quot;agent&quot; permission of your user in the manager.conf configuration file if you want to be able to log in/out agents.</source>
        <extracomment>Please don&apos;t translate &quot;agent&quot; since it&apos;s a keyword.</extracomment>
        <translation>Permiso denegado para iniciar la sesión del agente.

Asigne el permiso &quot;agent&quot; a su usuario en el fichero de configuración manager.conf si desea poder iniciar y cerrar sesiones de agentes.</translation>
    </message>
    <message>
        <source>Permission to log out the agent denied.

Please set the &quot;agent&quot; permission of your user in the manager.conf configuration file if you want to be able to log in/out agents.</source>
        <extracomment>Please don&apos;t translate &quot;agent&quot; since it&apos;s a keyword.</extracomment>
        <translation>Permiso denegado para cerrar la sesión del agente.

Asigne el permiso &quot;agent&quot; a su usuario en el fichero de configuración manager.conf si desea poder iniciar y cerrar sesiones de agentes.</translation>
    </message>
    <message>
        <source>Couldn&apos;t log in the agent because Asterisk doesn&apos;t support it.</source>
        <translation>No se ha podido iniciar la sesión del agente porque Asterisk no lo admite.</translation>
    </message>
    <message>
        <source>Couldn&apos;t log out the agent because Asterisk doesn&apos;t support it.</source>
        <translation>No se ha podido cerrar la sesión del agente porque Asterisk no lo admite.</translation>
    </message>
    <message>
        <source>Couldn&apos;t log in the agent because it&apos;s not defined.</source>
        <translation>No se ha podido iniciar la sesión del agente porque no está definido.</translation>
    </message>
    <message>
        <source>Couldn&apos;t log out the agent because it&apos;s not defined.</source>
        <translation>No se ha podido cerrar la sesión del agente porque no está definido.</translation>
    </message>
    <message>
        <source>Error while trying to log in the agent: %1</source>
        <translation>Error al intentar iniciar la sesión del agente: %1</translation>
    </message>
    <message>
        <source>Error while trying to log out the agent: %1</source>
        <translation>Error al intentar cerrar la sesión del agente: %1</translation>
    </message>
    <message>
        <source>The agent &apos;%1&apos; has logged in at an invalid extension &apos;%2&apos;!</source>
        <translation>¡El agente &apos;%1&apos; ha iniciado sesión en una extensión no válida &apos;%2&apos;!</translation>
    </message>
    <message>
        <source>The agent &apos;%1&apos; is not in the list of valid agents provided by Asterisk; its login is ignored.</source>
        <translation>El agente &apos;%1&apos; no está en la lista de agentes válidos que proporciona Asterisk; se ignora su inicio de sesión.</translation>
    </message>
    <message>
        <source>The agent &apos;%1&apos; has logged in at peers %2.</source>
        <translation>El agente &apos;%1&apos; ha iniciado sesión en los peers %2.</translation>
    </message>
    <message>
        <source>The agent &apos;%1&apos; is not in the list of valid agents provided by Asterisk; its logoff is ignored.</source>
        <translation>El agente &apos;%1&apos; no está en la lista de agentes válidos que proporciona Asterisk; se ignora su cierre de sesión.</translation>
    </message>
    <message>
        <source>The agent &apos;%1&apos; has logged out.</source>
        <translation>El agente &apos;%1&apos; ha cerrado sesión.</translation>
    </message>
</context>
<context>
    <name>AgentStatus</name>
    <message>
        <source>There are %1 agents available.</source>
        <translation>Hay %1 agentes disponibles.</translation>
    </message>
    <message>
        <source>Adding the preddiction are %1 agents available.</source>
        <translation>Sumando la predicción hay %1 agentes disponibles.</translation>
    </message>
    <message>
        <source>The agent &apos;%1&apos; at peer &apos;%2&apos; is now busy. He has %3 calls.</source>
        <translation>El agente &apos;%1&apos; en el dispositivo &apos;%2&apos; está ocupado. Tiene %3 llamadas.</translation>
    </message>
    <message>
        <source>The user %1, has finished a call, but he is busy due to &apos;%2&apos;.</source>
        <translation>El usuario %1 ha terminado una llamada, pero sigue ocupado por &apos;%2&apos;.</translation>
    </message>
    <message>
        <source>The agent &apos;%1&apos; at peer &apos;%2&apos; is now idle.</source>
        <translation>El agente &apos;%1&apos; en el dispositivo &apos;%2&apos; está libre.</translation>
    </message>
    <message>
        <source>Clearing calls of %1</source>
        <translation>Borrando las llamadas de %1</translation>
    </message>
</context>
<context>
    <name>AmiCallState</name>
    <message>
        <source>WARNING: Asterisk refused the action &apos;Status&apos;: %1. The status retrieval goes on without the calls in progress.</source>
        <translation>WARNING: Asterisk ha rechazado la acción &apos;Status&apos;: %1. La obtención del estado continúa sin las llamadas en curso.</translation>
    </message>
</context>
<context>
    <name>AmiClient</name>
    <message>
        <source>Trying to query the status of asterisk, but there is a  status query that hasn&apos;t finished yet. Quiting Manager</source>
        <translation>Se ha intentado consultar el estado de Asterisk, pero hay una consulta de estado que aún no ha terminado. Cerrando el Manager</translation>
    </message>
</context>
<context>
    <name>AmiConnection</name>
    <message>
        <source>Connecting to Asterisk server &apos;%1&apos; at &apos;%2&apos;.</source>
        <translation>Conectando con el servidor Asterisk &apos;%1&apos; en &apos;%2&apos;.</translation>
    </message>
    <message>
        <source>Couldn&apos;t connect to the Asterisk Manager server &apos;%1&apos; at &apos;%2&apos;: %3</source>
        <translation>No se ha podido conectar con el servidor Asterisk Manager &apos;%1&apos; en &apos;%2&apos;: %3</translation>
    </message>
    <message>
        <source>Authentication with the Asterisk Manager failed.</source>
        <translation>Ha fallado la autenticación con el Asterisk Manager.</translation>
    </message>
    <message>
        <source>Connected to Asterisk server &apos;%1&apos; at &apos;%2&apos;.</source>
        <translation>Conectado al servidor Asterisk &apos;%1&apos; en &apos;%2&apos;.</translation>
    </message>
    <message>
        <source>Authentication in the Asterisk Manager Interface failed</source>
        <translation>Ha fallado la autenticación en la Asterisk Manager Interface</translation>
    </message>
    <message>
        <source>Logged into Asterisk Manager Interface.</source>
        <translation>Sesión iniciada en la Asterisk Manager Interface.</translation>
    </message>
    <message>
        <source>Disconnected from Asterisk server.</source>
        <translation>Desconectado del servidor Asterisk.</translation>
    </message>
    <message>
        <source>Asterisk connection error %1</source>
        <translation>Error de conexión con Asterisk %1</translation>
    </message>
    <message>
        <source>Asterisk connection error %2</source>
        <translation>Error de conexión con Asterisk %2</translation>
    </message>
    <message>
        <source>Unrequested disconnect from Asterisk</source>
        <translation>Desconexión de Asterisk no solicitada</translation>
    </message>
</context>
<context>
    <name>AmiError</name>
    <message>
        <source>Unknown error in the Asterisk Manager.</source>
        <translation>Error desconocido en el Asterisk Manager.</translation>
    </message>
    <message>
        <source>Asterisk rejected an action because the user you are using does not have permissions to do it.

Please review the permissions of the user in your manager.conf file.</source>
        <translation>Asterisk ha rechazado una acción porque el usuario que está utilizando no tiene permisos para realizarla.

Revise los permisos del usuario en su fichero manager.conf.</translation>
    </message>
    <message>
        <source>An action could not be executed because Asterisk doesn&apos;t support it.

It is possible that you are using an old version of Asterisk that doesn&apos;t support it or a very new one where the action has been deprecated.</source>
        <translation>No se ha podido ejecutar una acción porque Asterisk no la admite.

Es posible que esté utilizando una versión antigua de Asterisk que no la admite o una muy reciente en la que la acción ha quedado obsoleta.</translation>
    </message>
    <message>
        <source>Invalid agent. The specified agent is not defined or is wrong.</source>
        <translation>Agente no válido. El agente indicado no está definido o es incorrecto.</translation>
    </message>
    <message>
        <source>Invalid channel. The specified channel does not exist or is wrong.</source>
        <translation>Canal no válido. El canal indicado no existe o es incorrecto.</translation>
    </message>
    <message>
        <source>Configuration file not found.</source>
        <translation>No se ha encontrado el fichero de configuración.</translation>
    </message>
    <message>
        <source>Error reading a peer.</source>
        <translation>Error al leer un peer.</translation>
    </message>
    <message>
        <source>The configured extension and/or the context to park calls is wrong. Please set the right ones in the configuration.</source>
        <translation>La extensión y/o el contexto configurados para aparcar llamadas son incorrectos. Indique los correctos en la configuración.</translation>
    </message>
</context>
<context>
    <name>AmiExtensionManager</name>
    <message>
        <source>The action was not sent: one of its headers holds a line break or a NUL character.</source>
        <translation>No se ha enviado la acción: una de sus cabeceras contiene un salto de línea o un carácter NUL.</translation>
    </message>
</context>
<context>
    <name>AmiPeerListState</name>
    <message>
        <source>WARNING: %1 can&apos;t query the list of IAX2 peers. It&apos;s Likely that something is very wrong.</source>
        <translation>WARNING: %1 no puede consultar la lista de peers IAX2. Es probable que algo vaya muy mal.</translation>
    </message>
</context>
<context>
    <name>AmiQueryState</name>
    <message>
        <source>WARNING: The status retrieval found no %1; it goes on without it.</source>
        <translation>WARNING: La obtención del estado no ha encontrado la extensión %1; continúa sin ella.</translation>
    </message>
</context>
<context>
    <name>AmiQueueState</name>
    <message>
        <source>WARNING: Asterisk refused the action &apos;QueueStatus&apos;: %1. The status retrieval goes on without the queues.</source>
        <translation>WARNING: Asterisk ha rechazado la acción &apos;QueueStatus&apos;: %1. La obtención del estado continúa sin las colas.</translation>
    </message>
</context>
<context>
    <name>AmiWriter</name>
    <message>
        <source>ERROR: AMI action &apos;%1&apos; not sent: its header &apos;%2&apos; holds a line break or a NUL character.</source>
        <translation>ERROR: No se ha enviado la acción AMI &apos;%1&apos;: su cabecera &apos;%2&apos; contiene un salto de línea o un carácter NUL.</translation>
    </message>
    <message>
        <source>ERROR: AMI message not sent: its line &apos;%1&apos; holds a line break or a NUL character.</source>
        <translation>ERROR: No se ha enviado el mensaje AMI: su línea &apos;%1&apos; contiene un salto de línea o un carácter NUL.</translation>
    </message>
</context>
<context>
    <name>AnalyzeTablesDbAction</name>
    <message>
        <source>Database tables analyzed.</source>
        <translation>Tablas de la base de datos analizadas.</translation>
    </message>
</context>
<context>
    <name>AsteriskConfigFile</name>
    <message>
        <source>Couldn&apos;t open %1 for read.</source>
        <translation>No se ha podido abrir %1 para lectura.</translation>
    </message>
    <message>
        <source>Couldn&apos;t open %1 for write.</source>
        <translation>No se ha podido abrir %1 para escritura.</translation>
    </message>
    <message>
        <source>An include for %1 has been added to %2.</source>
        <translation>Se ha añadido una inclusión de %1 a %2.</translation>
    </message>
    <message>
        <source>Couldn&apos;t run %1 %2: %3</source>
        <translation>No se ha podido ejecutar %1 %2: %3</translation>
    </message>
    <message>
        <source>exit status %1</source>
        <translation>código de salida %1</translation>
    </message>
</context>
<context>
    <name>AuditExtension</name>
    <message>
        <source>ERROR: Refused to send an acustic notice to the %1: its caller id number &apos;%2&apos; can&apos;t be dialled.</source>
        <translation>ERROR: Se ha rechazado enviar un aviso acústico a %1: su número de llamante &apos;%2&apos; no se puede marcar.</translation>
    </message>
    <message>
        <source>Sending an acustic notice to the %1.</source>
        <translation>Enviando un aviso acústico a %1.</translation>
    </message>
    <message>
        <source>Whisper %1</source>
        <extracomment>If you change this translation, please notify the developers.</extracomment>
        <translation>Susurrar a %1</translation>
    </message>
    <message>
        <source>Spy %1</source>
        <extracomment>If you change this translation, please notify the developers.</extracomment>
        <translation>Espiar a %1</translation>
    </message>
    <message>
        <source>Spying channel &apos;%1&apos; on &apos;%2&apos; using the whisper mode.</source>
        <translation>Espiando el canal &apos;%1&apos; desde &apos;%2&apos; en modo susurro.</translation>
    </message>
    <message>
        <source>Spying channel &apos;%1&apos; on &apos;%2&apos;.</source>
        <translation>Espiando el canal &apos;%1&apos; desde &apos;%2&apos;.</translation>
    </message>
    <message>
        <source>ERROR: Refused to play &apos;%1&apos;: the sound file must be a plain name, without folders.</source>
        <translation>ERROR: Se ha rechazado reproducir &apos;%1&apos;: el fichero de sonido debe ser un nombre simple, sin carpetas.</translation>
    </message>
    <message>
        <source>ERROR: Refused to play &apos;%1&apos; on the channel &apos;%2&apos;: its caller id number &apos;%3&apos; can&apos;t be dialled.</source>
        <translation>ERROR: Se ha rechazado reproducir &apos;%1&apos; en el canal &apos;%2&apos;: su número de llamante &apos;%3&apos; no se puede marcar.</translation>
    </message>
</context>
<context>
    <name>AvailableCampaignPhonesDbAction</name>
    <message>
        <source>CRITICAL: Couldn&apos;t get the list of assigned telephone numbers for the campaign %1. Query failed: %2</source>
        <translation>CRITICAL: No se ha podido obtener la lista de números de teléfono asignados de la campaña %1. La consulta ha fallado: %2</translation>
    </message>
    <message>
        <source>CRITICAL: Couldn&apos;t get the list of unassigned telephone numbers for the campaign %1. Query failed: %2</source>
        <translation>CRITICAL: No se ha podido obtener la lista de números de teléfono sin asignar de la campaña %1. La consulta ha fallado: %2</translation>
    </message>
    <message>
        <source>CRITICAL: Error in query check dequeue. Campaign %1. Query failed: %2</source>
        <translation>CRITICAL: Error en la consulta de comprobación de los teléfonos extraídos. Campaña %1. La consulta ha fallado: %2</translation>
    </message>
    <message>
        <source>CRITICAL: Couldn&apos;t get the list of telephone numbers associated with the available telephone ids for the campaign %1. Query failed: %2</source>
        <translation>CRITICAL: No se ha podido obtener la lista de números de teléfono asociados a los identificadores de teléfono disponibles de la campaña %1. La consulta ha fallado: %2</translation>
    </message>
</context>
<context>
    <name>CallBackContact</name>
    <message>
        <source>Wrong Service</source>
        <translation>Servicio incorrecto</translation>
    </message>
    <message>
        <source>Request for ContactId &apos;%1&apos;, campaignId &apos;%2&apos; complete.</source>
        <translation>Petición para ContactId &apos;%1&apos;, campaignId &apos;%2&apos; completada.</translation>
    </message>
    <message>
        <source>ERROR: Invalid data: ContactId: &apos;%2&apos;. CampaignId: &apos;%1&apos;. CallBackDate: &apos;%3&apos;.</source>
        <translation>ERROR: Datos no válidos: ContactId: &apos;%2&apos;. CampaignId: &apos;%1&apos;. CallBackDate: &apos;%3&apos;.</translation>
    </message>
    <message>
        <source>ERROR: Connecting DB</source>
        <translation>ERROR: Conectando a la BD</translation>
    </message>
    <message>
        <source>ERROR: Unable to commit the call-back of the contact &apos;%1&apos;. %2.</source>
        <translation>ERROR: No se puede confirmar la rellamada del contacto &apos;%1&apos;. %2.</translation>
    </message>
    <message>
        <source>ERROR: Unable to select the max sequenceid for the contact with id %1 and campaignid %2. %3.</source>
        <translation>ERROR: No se puede obtener el sequenceid máximo del contacto con id %1 y campaignid %2. %3.</translation>
    </message>
    <message>
        <source>ERROR: Unable to select the phones of the contact with id %1 and sequenceid %2. %3.</source>
        <translation>ERROR: No se pueden obtener los teléfonos del contacto con id %1 y sequenceid %2. %3.</translation>
    </message>
    <message>
        <source>Maximum callback reached. Contact &apos;%1&apos;.</source>
        <translation>Máximo de rellamadas alcanzado. Contacto &apos;%1&apos;.</translation>
    </message>
    <message>
        <source>ERROR: Unable to select the count of attempts for the phoneid %1. %2.</source>
        <translation>ERROR: No se puede obtener el número de intentos del phoneid %1. %2.</translation>
    </message>
    <message>
        <source>ERROR: ChangeContactCampaign query. ContactId %1. %2.</source>
        <translation>ERROR: Consulta ChangeContactCampaign. ContactId %1. %2.</translation>
    </message>
    <message>
        <source>WARNING: Cannot change campaign contact &apos;%1&apos;. Already exists in campaign &apos;%2&apos;.</source>
        <translation>WARNING: No se puede cambiar de campaña el contacto &apos;%1&apos;. Ya existe en la campaña &apos;%2&apos;.</translation>
    </message>
    <message>
        <source>ERROR: Unable to select phones for contactId. ContactId %1. %2.</source>
        <translation>ERROR: No se pueden obtener los teléfonos del contacto. ContactId %1. %2.</translation>
    </message>
    <message>
        <source>ERROR: Unable to reinsert the phone with id %1 and sequence id %2 from the contact with id %3. Insert mode %4. %5</source>
        <translation>ERROR: No se puede reinsertar el teléfono con id %1 y sequence id %2 del contacto con id %3. Modo inserción %4. %5</translation>
    </message>
    <message>
        <source>Registered a new callback phone with id %1 and sequence id %2 from the contactid %3. </source>
        <translation>Registrado un nuevo teléfono de rellamada con id %1 y sequence id %2 del contactid %3. </translation>
    </message>
    <message>
        <source>Unable to insert the callback sequence with phoneid %1 and sequenceid %2. Error: %3.</source>
        <translation>No se puede insertar la secuencia de rellamada con phoneid %1 y sequenceid %2. Error: %3.</translation>
    </message>
    <message>
        <source>ERROR: Unable update the status &apos;%1&apos; for the contact &apos;%2&apos;. %3.</source>
        <translation>ERROR: No se puede actualizar el estado &apos;%1&apos; del contacto &apos;%2&apos;. %3.</translation>
    </message>
    <message>
        <source>ERROR: Unable update the status &apos;%1&apos;, phoneId &apos;%2&apos;, sequenceId &apos;%3&apos; for the contact &apos;%4&apos;, campaignId &apos;%5&apos;. %6.</source>
        <translation>ERROR: No se puede actualizar el estado &apos;%1&apos;, phoneId &apos;%2&apos;, sequenceId &apos;%3&apos; del contacto &apos;%4&apos;, campaignId &apos;%5&apos;. %6.</translation>
    </message>
    <message>
        <source>Status: &apos;%1&apos; - PhoneId: &apos;%2&apos; - SequenceId &apos;%3&apos; updated for the contact &apos;%4&apos; and campaignid &apos;%5&apos;.</source>
        <translation>Estado: &apos;%1&apos; - PhoneId: &apos;%2&apos; - SequenceId &apos;%3&apos; actualizado para el contacto &apos;%4&apos; y campaignid &apos;%5&apos;.</translation>
    </message>
    <message>
        <source>ERROR: Unable to cancel the phoneid &apos;%1&apos; and sequenceid &apos;%2&apos;. %3.</source>
        <translation>ERROR: No se puede cancelar el phoneid &apos;%1&apos; y sequenceid &apos;%2&apos;. %3.</translation>
    </message>
    <message>
        <source>Callback canceled: PhoneId &apos;%1&apos;. SequenceId &apos;%2&apos;.</source>
        <translation>Rellamada cancelada: PhoneId &apos;%1&apos;. SequenceId &apos;%2&apos;.</translation>
    </message>
    <message>
        <source>ERROR: Unable to select data from contactid %1. %2.</source>
        <translation>ERROR: No se pueden obtener los datos del contactid %1. %2.</translation>
    </message>
    <message>
        <source>ERROR: Unable to insert new contact in campaignid %1 from contactid %2. %3.</source>
        <translation>ERROR: No se puede insertar el nuevo contacto en la campaignid %1 desde el contactid %2. %3.</translation>
    </message>
    <message>
        <source>ERROR: Unable to insert the phonenumber &apos;%1&apos;&apos; for the contact &apos;%2&apos;&apos;. %3</source>
        <translation>ERROR: No se puede insertar el teléfono &apos;%1&apos;&apos; del contacto &apos;%2&apos;&apos;. %3</translation>
    </message>
    <message>
        <source>ERROR: Unable to insert the phonestatus with id &apos;%1&apos; from the contact with id %2. %3</source>
        <translation>ERROR: No se puede insertar el phonestatus con id &apos;%1&apos; del contacto con id %2. %3</translation>
    </message>
    <message>
        <source>Registered a new phone with id &apos;%1&apos; and sequence id &apos;1&apos; from the contactid %3. </source>
        <translation>Registrado un nuevo teléfono con id &apos;%1&apos; y sequence id &apos;1&apos; del contactid %3. </translation>
    </message>
    <message>
        <source>ERROR: Unable to fix nextphonetocall oldPhoneId &apos;%1&apos; - newPhoneId &apos;%2&apos;. %3.</source>
        <translation>ERROR: No se puede corregir nextphonetocall oldPhoneId &apos;%1&apos; - newPhoneId &apos;%2&apos;. %3.</translation>
    </message>
</context>
<context>
    <name>CallEventTools</name>
    <message>
        <source>%1 PBX</source>
        <extracomment>%1 will be changed into Asterisk. Example: Asterisk PBX</extracomment>
        <translation>Centralita %1</translation>
    </message>
</context>
<context>
    <name>CallManagementExtension</name>
    <message>
        <source>Tried to call an empty number.</source>
        <translation>Se ha intentado llamar a un número vacío.</translation>
    </message>
    <message>
        <source>ERROR: Refused to call &apos;%1&apos; from &apos;%2&apos;: it is not a number that can be dialled.</source>
        <translation>ERROR: Se ha rechazado llamar a &apos;%1&apos; desde &apos;%2&apos;: no es un número que se pueda marcar.</translation>
    </message>
    <message>
        <source>Calling &apos;%1&apos; from &apos;%2&apos;.</source>
        <translation>Llamando a &apos;%1&apos; desde &apos;%2&apos;.</translation>
    </message>
    <message>
        <source>Hanging up the channel &apos;%1&apos;.</source>
        <translation>Colgando el canal &apos;%1&apos;.</translation>
    </message>
    <message>
        <source>Filling data at channel &apos;%1&apos; with %2, %3.</source>
        <translation>Rellenando los datos del canal &apos;%1&apos; con %2, %3.</translation>
    </message>
    <message>
        <source>Transfering the channel &apos;%1&apos; to &apos;%2@%3&apos;.</source>
        <translation>Transfiriendo el canal &apos;%1&apos; a &apos;%2@%3&apos;.</translation>
    </message>
    <message>
        <source>Transfering the channel &apos;%1&apos; to &apos;%2&apos;.</source>
        <translation>Transfiriendo el canal &apos;%1&apos; a &apos;%2&apos;.</translation>
    </message>
</context>
<context>
    <name>CallStatusExtension</name>
    <message>
        <source>Ignoring channel %1 at AgentCalled event because the channel has retrieved a hangup.</source>
        <translation>Se ignora el canal %1 en el evento AgentCalled porque el canal ha recibido un cuelgue.</translation>
    </message>
    <message>
        <source>Update secondsRinging channel &apos;%1&apos;. Uniqueid &apos;%2&apos;. Seconds &apos;%3&apos;</source>
        <translation>Actualizado secondsRinging del canal &apos;%1&apos;. Uniqueid &apos;%2&apos;. Segundos &apos;%3&apos;</translation>
    </message>
    <message>
        <source>Receiving incoming call from &apos;%1&apos; to &apos;%2&apos;.</source>
        <translation>Recibiendo llamada entrante de &apos;%1&apos; a &apos;%2&apos;.</translation>
    </message>
    <message>
        <source>Incoming call from &apos;%1&apos; on context &apos;%2&apos; answered by &apos;%3&apos; with unique id &apos;%4&apos;.</source>
        <translation>Llamada entrante de &apos;%1&apos; en el contexto &apos;%2&apos; contestada por &apos;%3&apos; con identificador único &apos;%4&apos;.</translation>
    </message>
    <message>
        <source>Receiving a call from the predictive dialer from &apos;%1&apos; (phone id %2) to &apos;%3&apos;.</source>
        <translation>Recibiendo una llamada del marcador predictivo de &apos;%1&apos; (id de teléfono %2) a &apos;%3&apos;.</translation>
    </message>
    <message>
        <source>Call from the predictive dialer from &apos;%1&apos; (phone id %2) answered by &apos;%3&apos; with unique id &apos;%4&apos;.</source>
        <translation>Llamada del marcador predictivo de &apos;%1&apos; (id de teléfono %2) contestada por &apos;%3&apos; con identificador único &apos;%4&apos;.</translation>
    </message>
    <message>
        <source>Update secondsInQueue channel &apos;%1&apos;. Uniqueid &apos;%2&apos;. Seconds &apos;%3&apos;</source>
        <translation>Actualizado secondsInQueue del canal &apos;%1&apos;. Uniqueid &apos;%2&apos;. Segundos &apos;%3&apos;</translation>
    </message>
    <message>
        <source>Outgoing call from &apos;%1&apos; answered by &apos;%2&apos; on context &apos;%3&apos; with unique id &apos;%4&apos;.</source>
        <translation>Llamada saliente de &apos;%1&apos; contestada por &apos;%2&apos; en el contexto &apos;%3&apos; con identificador único &apos;%4&apos;.</translation>
    </message>
    <message>
        <source>Power dialer call from &apos;%1&apos; answered by &apos;%2&apos; (phone id %3) on context &apos;%4&apos; with unique id &apos;%5&apos;.</source>
        <translation>Llamada del power dialer de &apos;%1&apos; contestada por &apos;%2&apos; (id de teléfono %3) en el contexto &apos;%4&apos; con identificador único &apos;%5&apos;.</translation>
    </message>
    <message>
        <source>Sending outgoing call from &apos;%1&apos; to &apos;%2&apos;.</source>
        <translation>Enviando llamada saliente de &apos;%1&apos; a &apos;%2&apos;.</translation>
    </message>
    <message>
        <source>Sending a power dialer call from &apos;%1&apos; (phone id %2) to &apos;%3&apos;.</source>
        <translation>Enviando una llamada del power dialer de &apos;%1&apos; (id de teléfono %2) a &apos;%3&apos;.</translation>
    </message>
    <message>
        <source>We recover the original information about channel &apos;%1&apos;. Context: &apos;%2&apos; - Original Context &apos;%3&apos;. CallerId: &apos;%4&apos; - Original CallerId: &apos;%5&apos;. DialedNumber: &apos;%6&apos; - Original DialedNumber: &apos;%7&apos;. Original channel: &apos;%8&apos;.</source>
        <translation>Se recupera la información original del canal &apos;%1&apos;. Contexto: &apos;%2&apos; - Contexto original &apos;%3&apos;. CallerId: &apos;%4&apos; - CallerId original: &apos;%5&apos;. DialedNumber: &apos;%6&apos; - DialedNumber original: &apos;%7&apos;. Canal original: &apos;%8&apos;.</translation>
    </message>
    <message>
        <source>We recover the original xepId in rename Event. XepId: &apos;%1&apos; - Original XepId: &apos;%2&apos;.</source>
        <translation>Se recupera el xepId original en el evento Rename. XepId: &apos;%1&apos; - XepId original: &apos;%2&apos;.</translation>
    </message>
    <message>
        <source>&apos;%1&apos; hung up (cause: %2).</source>
        <translation>&apos;%1&apos; ha colgado (causa: %2).</translation>
    </message>
    <message>
        <source>Remove channel &apos;%1&apos; to rename &apos;%2&apos; in New State.</source>
        <translation>Se elimina el canal &apos;%1&apos; para renombrarlo como &apos;%2&apos; en New State.</translation>
    </message>
    <message>
        <source>Emit Nigth call Channel: %1. QueueName: %2.</source>
        <translation>Se emite llamada nocturna. Canal: %1. QueueName: %2.</translation>
    </message>
    <message>
        <source>Emit Overflow call Channel: %1. QueueName: %2.</source>
        <translation>Se emite llamada de desbordamiento. Canal: %1. QueueName: %2.</translation>
    </message>
    <message>
        <source>Channel &apos;%1&apos; changes his context to &apos;%2&apos; and his dialednumber to &apos;%3&apos;.</source>
        <translation>El canal &apos;%1&apos; cambia su contexto a &apos;%2&apos; y su dialednumber a &apos;%3&apos;.</translation>
    </message>
</context>
<context>
    <name>Campaign</name>
    <message>
        <source>Phone id &apos;%1&apos; statistics added. Sucess: %2. Assignation ratio: %3 (%4 cases)</source>
        <translation>Estadísticas del teléfono &apos;%1&apos; añadidas. Éxito: %2. Ratio de asignación: %3 (%4 casos)</translation>
    </message>
</context>
<context>
    <name>CampaignList</name>
    <message>
        <source>ERROR: Kestrovane can&apos;t read the campaigns because isn&apos;t connected to database server.</source>
        <translation>ERROR: Kestrovane no puede leer las campañas porque no está conectado al servidor de base de datos.</translation>
    </message>
    <message>
        <source>Campaign %1. Assignation ratio: %2%</source>
        <translation>Campaña %1. Ratio de asignación: %2%</translation>
    </message>
</context>
<context>
    <name>CampaignPhone</name>
    <message>
        <source>UNASSIGNED</source>
        <translation>UNASSIGNED</translation>
    </message>
    <message>
        <source>LAUNCHPENDING</source>
        <translation>LAUNCHPENDING</translation>
    </message>
    <message>
        <source>LAUNCHED</source>
        <translation>LAUNCHED</translation>
    </message>
    <message>
        <source>ANSWERED</source>
        <translation>ANSWERED</translation>
    </message>
    <message>
        <source>ASSIGNED</source>
        <translation>ASSIGNED</translation>
    </message>
    <message>
        <source>INPROCESS</source>
        <translation>INPROCESS</translation>
    </message>
    <message>
        <source>COMPLETE</source>
        <translation>COMPLETE</translation>
    </message>
    <message>
        <source>CONGESTION</source>
        <translation>CONGESTION</translation>
    </message>
    <message>
        <source>FAX_ANSWERED</source>
        <translation>FAX_ANSWERED</translation>
    </message>
    <message>
        <source>ANSWERING_MACHINE</source>
        <translation>ANSWERING_MACHINE</translation>
    </message>
    <message>
        <source>UNANSWERED</source>
        <translation>UNANSWERED</translation>
    </message>
    <message>
        <source>REJECTED</source>
        <translation>REJECTED</translation>
    </message>
    <message>
        <source>AUTOATTENDED</source>
        <translation>AUTOATTENDED</translation>
    </message>
    <message>
        <source>INVALID</source>
        <translation>INVALID</translation>
    </message>
    <message>
        <source>DIALERROR</source>
        <translation>DIALERROR</translation>
    </message>
    <message>
        <source>NULL</source>
        <translation>NULL</translation>
    </message>
</context>
<context>
    <name>CampaignsDbAction</name>
    <message>
        <source>CRITICAL: Unable to retrieve the list of campaigns from the database!!! %1</source>
        <translation>CRITICAL: ¡¡¡No se ha podido obtener la lista de campañas de la base de datos!!! %1</translation>
    </message>
    <message>
        <source>Start to reload Campaign list</source>
        <translation>Comienza la recarga de la lista de campañas</translation>
    </message>
    <message>
        <source>CRITICAL: Couldn&apos;t get the count of telephone numbers for the campaign %1. Query failed: %2</source>
        <translation>CRITICAL: No se ha podido obtener el número de teléfonos de la campaña %1. La consulta ha fallado: %2</translation>
    </message>
    <message>
        <source>1 campaign read from the database.</source>
        <translation>1 campaña leída de la base de datos.</translation>
    </message>
    <message>
        <source>%1 campaigns read from the database.</source>
        <translation>%1 campañas leídas de la base de datos.</translation>
    </message>
    <message>
        <source>CRITICAL: Couldn&apos;t get auto attended rate. Campaign: %1. Query failed: %2</source>
        <translation>CRITICAL: No se ha podido obtener la tasa de llamadas autoatendidas. Campaña: %1. La consulta ha fallado: %2</translation>
    </message>
    <message>
        <source>CRITICAL: Couldn&apos;t get auto attended average. Campaign: %1. Query failed: %2</source>
        <translation>CRITICAL: No se ha podido obtener la media de llamadas autoatendidas. Campaña: %1. La consulta ha fallado: %2</translation>
    </message>
    <message>
        <source>Unable to select the agent from argumentarios workflow:%1. CampaignId:%2.</source>
        <translation>No se ha podido seleccionar el agente del argumentario workflow:%1. CampaignId:%2.</translation>
    </message>
    <message>
        <source>Unable to retrieve the campaign delay times. %1</source>
        <translation>No se han podido obtener los tiempos de espera de las campañas. %1</translation>
    </message>
    <message>
        <source>CRITICAL: Unable to retrieve the timetables of the campaigns from the database!!! %1</source>
        <translation>CRITICAL: ¡¡¡No se han podido obtener los horarios de las campañas de la base de datos!!! %1</translation>
    </message>
    <message>
        <source>Unable to get the programed notices for the campaigns. %1</source>
        <translation>No se han podido obtener los avisos programados de las campañas. %1</translation>
    </message>
</context>
<context>
    <name>CancellationReasons</name>
    <message>
        <source>Wrong Service</source>
        <translation>Servicio incorrecto</translation>
    </message>
</context>
<context>
    <name>CdrRecorderDbAction</name>
    <message>
        <source>CdrRecorder conection failed %1</source>
        <translation>CdrRecorder: fallo de conexión %1</translation>
    </message>
    <message>
        <source>CdrRecorder: The call with uniqueid &apos;%1&apos; is kept until the database can be reached.</source>
        <translation>CdrRecorder: La llamada con uniqueid &apos;%1&apos; se guarda hasta que se pueda acceder a la base de datos.</translation>
    </message>
    <message>
        <source>CdrRecorder: Call from xepId &apos;%1&apos;, sourceChannel &apos;%2&apos;, destinationChannel &apos;%3&apos; inserted successfully!</source>
        <translation>CdrRecorder: ¡Llamada con xepId &apos;%1&apos;, sourceChannel &apos;%2&apos;, destinationChannel &apos;%3&apos; insertada correctamente!</translation>
    </message>
    <message>
        <source>CdrRecorder: In call with uniqueid &apos;%1&apos; fill xepId of the channel &apos;%2&apos; because it was empty.</source>
        <translation>CdrRecorder: En la llamada con uniqueid &apos;%1&apos; se rellena el xepId del canal &apos;%2&apos; porque estaba vacío.</translation>
    </message>
    <message>
        <source>CdrRecorder: In call with uniqueid &apos;%1&apos; generate xepId &apos;%2&apos;.</source>
        <translation>CdrRecorder: En la llamada con uniqueid &apos;%1&apos; se genera el xepId &apos;%2&apos;.</translation>
    </message>
    <message>
        <source>CdrRecorder: The call with uniqueid &apos;%1&apos; was stored before the connection failed.</source>
        <translation>CdrRecorder: La llamada con uniqueid &apos;%1&apos; ya se había guardado antes de que fallara la conexión.</translation>
    </message>
    <message>
        <source>CdrRecorder: Insert failed %1</source>
        <translation>CdrRecorder: Ha fallado la inserción %1</translation>
    </message>
    <message>
        <source>CdrRecorder: %1</source>
        <translation>CdrRecorder: %1</translation>
    </message>
    <message>
        <source>CdrRecorder ERROR: Insertion in abandoned userstatus failed. Uniqueid: %1. Username: %2. LoginStatus: %3. UserStatus:%4. %5.</source>
        <translation>CdrRecorder ERROR: Ha fallado la inserción en abandoned userstatus. Uniqueid: %1. Username: %2. LoginStatus: %3. UserStatus:%4. %5.</translation>
    </message>
    <message>
        <source>CdrRecorder: In call with uniqueid &apos;%1&apos; change username &apos;%2&apos; to &apos;%3&apos;.</source>
        <translation>CdrRecorder: En la llamada con uniqueid &apos;%1&apos; se cambia el usuario &apos;%2&apos; por &apos;%3&apos;.</translation>
    </message>
    <message>
        <source>CdrRecorder: Change xepId &apos;%1&apos; to &apos;%2&apos;.</source>
        <translation>CdrRecorder: Se cambia el xepId &apos;%1&apos; por &apos;%2&apos;.</translation>
    </message>
    <message>
        <source>CdrRecorder: Clean username &apos;%1&apos; at extension &apos;%2&apos;, nobody loggued in.</source>
        <translation>CdrRecorder: Se borra el usuario &apos;%1&apos; en la extensión &apos;%2&apos;, no hay nadie conectado.</translation>
    </message>
    <message>
        <source>CdrRecorder: In call with uniqueid &apos;%1&apos; change username %2 to %3</source>
        <translation>CdrRecorder: En la llamada con uniqueid &apos;%1&apos; se cambia el usuario %2 por %3</translation>
    </message>
    <message>
        <source>ERROR: CdrRecorder: The backlog of calls waiting for the database is full, the call with uniqueid &apos;%1&apos; is dropped: %2</source>
        <translation>ERROR: CdrRecorder: La cola de llamadas que esperan a la base de datos está llena, se descarta la llamada con uniqueid &apos;%1&apos;: %2</translation>
    </message>
    <message>
        <source>ERROR: CdrRecorder: The backlog of calls waiting for the database is full: %1 call records of &apos;%2&apos; are dropped, the oldest, from uniqueid &apos;%3&apos; to uniqueid &apos;%4&apos;.</source>
        <translation>ERROR: CdrRecorder: La cola de llamadas que esperan a la base de datos está llena: se descartan %1 registros de llamada de &apos;%2&apos;, los más antiguos, desde el uniqueid &apos;%3&apos; hasta el uniqueid &apos;%4&apos;.</translation>
    </message>
</context>
<context>
    <name>CdrRecorderExtension</name>
    <message>
        <source>Warnning: AccountCode for Cdr Event from channel source %1 is empty, trying to get the user trough the UserList</source>
        <translation>Warnning: El AccountCode del evento Cdr del canal de origen %1 está vacío; se intenta obtener el usuario a través de la UserList</translation>
    </message>
    <message>
        <source>Succes! User obtained from channel source %1. User: %2</source>
        <translation>¡Éxito! Usuario obtenido del canal de origen %1. Usuario: %2</translation>
    </message>
    <message>
        <source>Fail! No user obtained from channel source %1</source>
        <translation>¡Fallo! No se ha obtenido ningún usuario del canal de origen %1</translation>
    </message>
</context>
<context>
    <name>Channel</name>
    <message>
        <source>Unregistered</source>
        <translation>No registrado</translation>
    </message>
    <message>
        <source>Registered</source>
        <translation>Registrado</translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation>Desconocido</translation>
    </message>
</context>
<context>
    <name>ChannelVariableExtension</name>
    <message>
        <source>Getting the channel variable &apos;%1&apos; for the channel &apos;%2&apos;.</source>
        <translation>Obteniendo la variable de canal &apos;%1&apos; del canal &apos;%2&apos;.</translation>
    </message>
    <message>
        <source>Channel variable &apos;%1&apos; obtained from channel &apos;%2&apos;. Value: %3</source>
        <translation>Variable de canal &apos;%1&apos; obtenida del canal &apos;%2&apos;. Valor: %3</translation>
    </message>
    <message>
        <source>Couldn&apos;t get the channel variable &apos;%1&apos; for the channel &apos;%2&apos;. Permission denied.</source>
        <translation>No se ha podido obtener la variable de canal &apos;%1&apos; del canal &apos;%2&apos;. Permiso denegado.</translation>
    </message>
    <message>
        <source>Couldn&apos;t get the channel variable &apos;%1&apos; for the channel &apos;%2&apos; because Asterisk doesn&apos;t support it.</source>
        <translation>No se ha podido obtener la variable de canal &apos;%1&apos; del canal &apos;%2&apos; porque Asterisk no lo admite.</translation>
    </message>
    <message>
        <source>Couldn&apos;t get the channel variable &apos;%1&apos; for the channel &apos;%2&apos; because there&apos;s no such channel.</source>
        <translation>No se ha podido obtener la variable de canal &apos;%1&apos; del canal &apos;%2&apos; porque ese canal no existe.</translation>
    </message>
    <message>
        <source>Couldn&apos;t get the channel variable &apos;%1&apos; for the channel &apos;%2&apos;: %3</source>
        <translation>No se ha podido obtener la variable de canal &apos;%1&apos; del canal &apos;%2&apos;: %3</translation>
    </message>
</context>
<context>
    <name>ConfigureProducts</name>
    <message>
        <source>Wrong Service</source>
        <translation>Servicio incorrecto</translation>
    </message>
</context>
<context>
    <name>ConnectionManager</name>
    <message>
        <source>No emit connected Kestrovane is not connected to %1.</source>
        <translation>No se emite connected: Kestrovane no está conectado a %1.</translation>
    </message>
    <message>
        <source>Failed to connect to the server. Failed attemps to connect: %1.</source>
        <translation>No se ha podido conectar con el servidor. Intentos de conexión fallidos: %1.</translation>
    </message>
    <message>
        <source> Failed reconnects %1. Exiting gracefully...</source>
        <translation> Reconexiones fallidas: %1. Saliendo de forma ordenada...</translation>
    </message>
    <message>
        <source>Checking connection to servers, previously failed reconnects: %1.</source>
        <translation>Comprobando la conexión con los servidores; reconexiones fallidas anteriores: %1.</translation>
    </message>
    <message>
        <source>DbThread needs restart. Disconnect from DB.</source>
        <translation>DbThread necesita reiniciarse. Desconectando de la base de datos.</translation>
    </message>
    <message>
        <source>Connection error: AMI &apos;%1&apos;.</source>
        <translation>Error de conexión: AMI &apos;%1&apos;.</translation>
    </message>
    <message>
        <source>Connection error: %1.</source>
        <translation>Error de conexión: %1.</translation>
    </message>
    <message>
        <source>Entered the state %1</source>
        <translation>Entrada en el estado %1</translation>
    </message>
    <message>
        <source>Error at connection machine %1</source>
        <translation>Error en la máquina de conexión %1</translation>
    </message>
    <message>
        <source>Finished the state %1</source>
        <translation>Fin del estado %1</translation>
    </message>
</context>
<context>
    <name>ConnectionManagerPrivate</name>
    <message>
        <source>WARNING: The manager thread did not end within %1 ms; it is left running.</source>
        <translation>WARNING: El hilo del gestor no ha terminado en %1 ms; se deja en ejecución.</translation>
    </message>
    <message>
        <source>WARNING: The database thread did not end within %1 ms; it is left running.</source>
        <translation>WARNING: El hilo de la base de datos no ha terminado en %1 ms; se deja en ejecución.</translation>
    </message>
    <message>
        <source>Finished Thread of asterisk. %1 has been disconnected due to a connection error.</source>
        <translation>Hilo de Asterisk finalizado. %1 se ha desconectado debido a un error de conexión.</translation>
    </message>
</context>
<context>
    <name>DbAction</name>
    <message>
        <source>Predictive Dialer: Unable to insert the callback sequence with phoneid %1 and sequenceid %2 for the maximum control. Error: %3 </source>
        <translation>Marcador predictivo: no se ha podido insertar la secuencia de rellamada con phoneid %1 y sequenceid %2 para el control de máximos. Error: %3 </translation>
    </message>
</context>
<context>
    <name>DbQueryKeepAlive</name>
    <message>
        <source>Can&apos;t start the time bomb.</source>
        <translation>No se puede iniciar la bomba de relojería.</translation>
    </message>
    <message>
        <source>Can&apos;t stop the time bomb.</source>
        <translation>No se puede detener la bomba de relojería.</translation>
    </message>
</context>
<context>
    <name>DbSchema</name>
    <message>
        <source>Database driver not loaded!!</source>
        <translation>¡¡No se ha cargado el controlador de la base de datos!!</translation>
    </message>
    <message>
        <source>Creating the table &apos;%1&apos; in the database.</source>
        <translation>Creando la tabla &apos;%1&apos; en la base de datos.</translation>
    </message>
    <message>
        <source>Error creating the table &apos;%1&apos;: %2</source>
        <translation>Error al crear la tabla &apos;%1&apos;: %2</translation>
    </message>
</context>
<context>
    <name>DbThread</name>
    <message>
        <source>DB: Disconnect and connect to ensure the connection doesn&apos;t get stuck</source>
        <translation>DB: se desconecta y se vuelve a conectar para que la conexión no se quede bloqueada</translation>
    </message>
    <message>
        <source>Warning: A query took too long to execute, so the database connection has been terminated.</source>
        <translation>Warning: Una consulta ha tardado demasiado en ejecutarse, por lo que se ha terminado la conexión con la base de datos.</translation>
    </message>
    <message>
        <source>Warning: The database thread did not return from the cancelled query; a new one will be started.</source>
        <translation>Warning: El hilo de la base de datos no ha vuelto de la consulta cancelada; se iniciará uno nuevo.</translation>
    </message>
</context>
<context>
    <name>DbWorker</name>
    <message>
        <source>Connecting to the database server.</source>
        <translation>Conectando con el servidor de base de datos.</translation>
    </message>
    <message>
        <source>Connection to the database server failed. %1</source>
        <translation>Ha fallado la conexión con el servidor de base de datos. %1</translation>
    </message>
    <message>
        <source>Connected to the database server.</source>
        <translation>Conectado al servidor de base de datos.</translation>
    </message>
    <message>
        <source>Database isn&apos;t open, finishing the database thread.</source>
        <translation>La base de datos no está abierta; finalizando el hilo de la base de datos.</translation>
    </message>
    <message>
        <source>Disconnected from the database server.</source>
        <translation>Desconectado del servidor de base de datos.</translation>
    </message>
    <message>
        <source>Unable to cancel the query on the database server: %1</source>
        <translation>No se ha podido cancelar la consulta en el servidor de base de datos: %1</translation>
    </message>
</context>
<context>
    <name>DeleteDistributionRule</name>
    <message>
        <source>Wrong Service</source>
        <translation>Servicio incorrecto</translation>
    </message>
</context>
<context>
    <name>GetCallBackData</name>
    <message>
        <source> ERROR: Error connecting database</source>
        <translation> ERROR conectando a la base de datos</translation>
    </message>
    <message>
        <source> ERROR: Internal error</source>
        <translation> ERROR interno</translation>
    </message>
    <message>
        <source> ERROR: Error getting Answer Data from answerid %1: %2</source>
        <translation> ERROR obteniendo los datos de respuesta del answerid %1. %2</translation>
    </message>
    <message>
        <source> ERROR: Error getting Answer Data</source>
        <translation> ERROR: obteniendo los datos de respuesta</translation>
    </message>
    <message>
        <source> WARNING: No Answer Data could be retrieved from answerid %1</source>
        <translation> WARNING: No se han podido obtener datos de respuesta para el answerid %1</translation>
    </message>
    <message>
        <source> WARNING: No Answer Data could be retrieved</source>
        <translation> WARNING: No se han podido obtener los datos de respuesta</translation>
    </message>
    <message>
        <source> : No Answer Data could be retrieved from answerid %1</source>
        <translation> : No se han podido obtener los datos de respuesta del answerid %1</translation>
    </message>
    <message>
        <source> : No Answer Data could be retrieved</source>
        <translation> : No se han podido obtener los datos de respuesta</translation>
    </message>
</context>
<context>
    <name>GetCampaignMember</name>
    <message>
        <source>Wrong Service</source>
        <translation>Servicio incorrecto</translation>
    </message>
    <message>
        <source> ERROR: Error connecting database</source>
        <translation> ERROR conectando a la base de datos</translation>
    </message>
    <message>
        <source> ERROR: Internal error</source>
        <translation> ERROR interno</translation>
    </message>
    <message>
        <source> ERROR: Error getting Campaign %1 members : %2</source>
        <translation> ERROR: Error obteniendo miembros de campaña %1: %2</translation>
    </message>
    <message>
        <source>ERROR: Error getting Campaign members</source>
        <translation>ERROR: Error obteniendo miembros de campaña</translation>
    </message>
    <message>
        <source>WARNING: No Campaign members could be retrieved</source>
        <translation>WARNING: No se han podido obtener los miembros de las campañas</translation>
    </message>
</context>
<context>
    <name>GetCampaigns</name>
    <message>
        <source>Wrong Service</source>
        <translation>Servicio incorrecto</translation>
    </message>
    <message>
        <source>GetCampaigns ERROR: Error connecting database</source>
        <translation>GetCampaigns: ERROR conectandose a la base de datos</translation>
    </message>
    <message>
        <source>GetCampaigns ERROR: Internal error</source>
        <translation>GetCampaigns ERROR: error interno</translation>
    </message>
    <message>
        <source>GetCampaigns ERROR: Error getting Campaigns. Source %1. Agent: %2: %3</source>
        <translation>GetCampaigns: ERROR obteniendo campañas. Source %1. Agente %2. %3</translation>
    </message>
    <message>
        <source>GetCampaigns ERROR: Error getting Campaigns</source>
        <translation>GetCampaigns ERROR: Error obteniendo campañas</translation>
    </message>
    <message>
        <source>GetCampaigns: No Campaigns could be retrieved. Source %1. Agent: %2</source>
        <translation>GetCampaigns: No se han podido obtener las campañas. Source %1. Agente %2</translation>
    </message>
    <message>
        <source>GetCampaigns WARNING: No Campaigns could be retrieved</source>
        <translation>GetCampaigns WARNING: No se han podido obtener campañas</translation>
    </message>
    <message>
        <source>GetCampaigns ERROR: Error getting recycled Campaign %2: %1</source>
        <translation>GetCampaigns: ERROR: Error oteniendo campañas recicladas %2: %1</translation>
    </message>
</context>
<context>
    <name>GetConfigureContact</name>
    <message>
        <source>Wrong Service</source>
        <translation>Servicio incorrecto</translation>
    </message>
    <message>
        <source>GetConfigureContact ERROR: Error connecting database</source>
        <translation>GetConfigureContact ERROR: Error al conectar con la base de datos</translation>
    </message>
    <message>
        <source>GetConfigureContact ERROR: Error getting configure contact. Campaignid: %1: %2</source>
        <translation>GetConfigureContact ERROR: Error al obtener la configuración de contacto. Campaignid: %1: %2</translation>
    </message>
</context>
<context>
    <name>GetContractingClientData</name>
    <message>
        <source>Wrong Service</source>
        <translation>Servicio incorrecto</translation>
    </message>
    <message>
        <source> ERROR: Error connecting database</source>
        <translation> ERROR conectando a la base de datos</translation>
    </message>
    <message>
        <source> ERROR: Internal error</source>
        <translation> ERROR interno</translation>
    </message>
    <message>
        <source> ERROR: Error getting client Data %1: %2</source>
        <translation> ERROR: Error obteniendo datos del cliente %1: %2</translation>
    </message>
    <message>
        <source> ERROR: Error getting client Data</source>
        <translation> ERROR: Error obteniendo datos cliente</translation>
    </message>
    <message>
        <source> : No client Data could be retrieved for %1</source>
        <translation> : No se han podido obtener los datos del cliente para %1</translation>
    </message>
    <message>
        <source> WARNING: No client Data could be retrieved</source>
        <translation>WARNING: No se han podido obtener los datos del cliente</translation>
    </message>
</context>
<context>
    <name>GetDealerShowFlows</name>
    <message>
        <source>Wrong Service</source>
        <translation>Servicio incorrecto</translation>
    </message>
</context>
<context>
    <name>GetDistributionGoals</name>
    <message>
        <source>Wrong Service</source>
        <translation>Servicio incorrecto</translation>
    </message>
</context>
<context>
    <name>GetDistributionRules</name>
    <message>
        <source>Wrong Service</source>
        <translation>Servicio incorrecto</translation>
    </message>
    <message>
        <source>GetDistributionRules ERROR: Error connecting database</source>
        <translation>GetDistributionRules ERROR: conectandose a la base de datos</translation>
    </message>
    <message>
        <source>GetDistributionRules ERROR: Error getting Distribution Rules: %1</source>
        <translation>GetDistributionRules ERROR: obteniendo la distribución: %1</translation>
    </message>
    <message>
        <source>GetDistributionRules: No Distribution Rules could be retrieved.</source>
        <translation>GetDistributionRules: No se han podido obtener las reglas de reparto.</translation>
    </message>
</context>
<context>
    <name>GetGeneratedCalls</name>
    <message>
        <source>GetGeneratedCalls ERROR: Error getting generatedCalls: %1</source>
        <translation>GetGeneratedCalls ERROR: Error al obtener las llamadas generadas: %1</translation>
    </message>
    <message>
        <source>GetGeneratedCalls ERROR: Error connecting database</source>
        <translation>GetGeneratedCalls ERROR: Error al conectar con la base de datos</translation>
    </message>
</context>
<context>
    <name>GetLeadAssignedCampaign</name>
    <message>
        <source>Wrong Service</source>
        <translation>Servicio incorrecto</translation>
    </message>
</context>
<context>
    <name>GetLeadHistorical</name>
    <message>
        <source>Wrong Service</source>
        <translation>Servicio incorrecto</translation>
    </message>
</context>
<context>
    <name>GetLeadInfo</name>
    <message>
        <source>Wrong Service</source>
        <translation>Servicio incorrecto</translation>
    </message>
</context>
<context>
    <name>GetPendingLeads</name>
    <message>
        <source>Wrong Service</source>
        <translation>Servicio incorrecto</translation>
    </message>
    <message>
        <source>GetPendingLeads ERROR: Error connecting database</source>
        <translation>GetPendingLeads: ERROR conectandose a la base de datos</translation>
    </message>
    <message>
        <source>GetPendingLeads ERROR: Error getting %1 Leads data: %2</source>
        <translation>GetPendingLeads. ERROR obteniendo %1 datos del lead. %2</translation>
    </message>
    <message>
        <source>GetPendingLeads: No %1 leads could be retrieved.</source>
        <translation>GetPendingLeads: No se han podido obtener leads %1.</translation>
    </message>
</context>
<context>
    <name>GetProductivityDay</name>
    <message>
        <source>Wrong Service</source>
        <translation>Servicio incorrecto</translation>
    </message>
    <message>
        <source>%1 ERROR: Invalid date in %2: &apos;%3&apos;</source>
        <translation>%1 ERROR: Fecha no válida en %2: &apos;%3&apos;</translation>
    </message>
    <message>
        <source>%1 ERROR: Invalid date in %2</source>
        <translation>%1 ERROR: Fecha no válida en %2</translation>
    </message>
</context>
<context>
    <name>GetProductivityMonth</name>
    <message>
        <source>Wrong Service</source>
        <translation>Servicio incorrecto</translation>
    </message>
    <message>
        <source>%1 ERROR: Invalid date in %2: &apos;%3&apos;</source>
        <translation>%1 ERROR: Fecha no válida en %2: &apos;%3&apos;</translation>
    </message>
    <message>
        <source>%1 ERROR: Invalid date in %2</source>
        <translation>%1 ERROR: Fecha no válida en %2</translation>
    </message>
</context>
<context>
    <name>GetSources</name>
    <message>
        <source>GetSources ERROR: Error connecting database</source>
        <translation>GetSources: ERROR conectandose a la base de datos</translation>
    </message>
    <message>
        <source>GetSources ERROR: Error getting Sources: %1</source>
        <translation>GetSources ERROR:obteniendo fuentes: %1</translation>
    </message>
    <message>
        <source>GetSources WARNING: No Sources could be retrieved.</source>
        <translation>GetSources: ALERTA: No se han podido obtener los sources.</translation>
    </message>
</context>
<context>
    <name>GetSpreadLeads</name>
    <message>
        <source>GetSpreadLeads ERROR: Error connecting database</source>
        <translation>GetSpreadLeads ERROR: Error al conectar con la base de datos</translation>
    </message>
</context>
<context>
    <name>GetTypes</name>
    <message>
        <source>Wrong Service</source>
        <translation>Servicio incorrecto</translation>
    </message>
    <message>
        <source>GetTypes ERROR: Error connecting database</source>
        <translation>GetTypes ERROR: Error al conectar con la base de datos</translation>
    </message>
    <message>
        <source>GetTypes ERROR: Error getting Types: %1</source>
        <translation>GetTypes ERROR: Error al obtener los tipos: %1</translation>
    </message>
    <message>
        <source>GetTypes WARNING: No Types could be retrieved.</source>
        <translation>GetTypes AVISO: No se ha podido obtener ningún tipo.</translation>
    </message>
</context>
<context>
    <name>Iax2PeerExtension</name>
    <message>
        <source>Requesting the list of IAX peers.</source>
        <translation>Solicitando la lista de peers IAX.</translation>
    </message>
    <message>
        <source>Warning: Iax2 peer &apos;%1&apos; skipped: a peer name must not be empty nor hold white space or control characters.</source>
        <translation>Warning: Se omite el peer Iax2 &apos;%1&apos;: el nombre de un peer no puede estar vacío ni contener espacios en blanco o caracteres de control.</translation>
    </message>
    <message>
        <source>Requesting information about the IAX peer: %1</source>
        <translation>Solicitando información sobre el peer IAX: %1</translation>
    </message>
    <message>
        <source>%1 iax2 peer &apos;%2&apos; status read (%3@%4, status %5).</source>
        <translation>Leído el estado del peer iax2 %1 &apos;%2&apos; (%3@%4, estado %5).</translation>
    </message>
    <message>
        <source>The list of peers IAX2 is empty.</source>
        <translation>La lista de peers IAX2 está vacía.</translation>
    </message>
    <message>
        <source>Warning: Iax2 peer &apos;%1&apos; couldn&apos;t be read because the peer name is too long. The maximum allowed name length is 15 characters.</source>
        <translation>Warning: No se ha podido leer el peer Iax2 &apos;%1&apos; porque su nombre es demasiado largo. La longitud máxima permitida del nombre es de 15 caracteres.</translation>
    </message>
    <message>
        <source>Couldn&apos;t read the iax2 peer &apos;%1&apos;. %2</source>
        <translation>No se ha podido leer el peer iax2 &apos;%1&apos;. %2</translation>
    </message>
    <message>
        <source>Permission to get the list of IAX2 peers denied.

Please set the &quot;system&quot; permission of your user in the manager.conf configuration file. It is required in order to be aware of IAX2 peers.</source>
        <extracomment>Please don&apos;t translate &quot;system&quot; since it&apos;s a keyword.</extracomment>
        <translation>Permiso denegado para obtener la lista de peers IAX2.

Asigne el permiso &quot;system&quot; a su usuario en el fichero de configuración manager.conf. Es necesario para conocer los peers IAX2.</translation>
    </message>
    <message>
        <source>Couldn&apos;t get the list of IAX2 peers because Asterisk doesn&apos;t support it.</source>
        <translation>No se ha podido obtener la lista de peers IAX2 porque Asterisk no lo admite.</translation>
    </message>
    <message>
        <source>Error while trying to get the list of IAX2 peers: %1</source>
        <translation>Error al intentar obtener la lista de peers IAX2: %1</translation>
    </message>
    <message>
        <source>Permission to get the details about the IAX2 &apos;%1&apos; peer denied.

Please set the &quot;command&quot; permission of your user in the manager.conf configuration file. It is required in order to be aware of IAX2 peers.</source>
        <extracomment>Please don&apos;t translate &quot;command&quot; since it&apos;s a keyword.</extracomment>
        <translation>Permiso denegado para obtener los detalles del peer IAX2 &apos;%1&apos;.

Asigne el permiso &quot;command&quot; a su usuario en el fichero de configuración manager.conf. Es necesario para conocer los peers IAX2.</translation>
    </message>
    <message>
        <source>Couldn&apos;t get the details about the IAX2 &apos;%1&apos; peer because Asterisk doesn&apos;t support it.</source>
        <translation>No se han podido obtener los detalles del peer IAX2 &apos;%1&apos; porque Asterisk no lo admite.</translation>
    </message>
    <message>
        <source>Error while trying to get the details about the IAX2 &apos;%1&apos; peer: %2</source>
        <translation>Error al intentar obtener los detalles del peer IAX2 &apos;%1&apos;: %2</translation>
    </message>
</context>
<context>
    <name>InsertDistributionGoal</name>
    <message>
        <source>Wrong Service</source>
        <translation>Servicio incorrecto</translation>
    </message>
</context>
<context>
    <name>InsertDistributionRule</name>
    <message>
        <source>Wrong Service</source>
        <translation>Servicio incorrecto</translation>
    </message>
</context>
<context>
    <name>InsertLog</name>
    <message>
        <source>Wrong Service</source>
        <translation>Servicio incorrecto</translation>
    </message>
</context>
<context>
    <name>KeepAliveExtension</name>
    <message>
        <source>The connection to the Asterisk Manager is alive. Lag: %1ms</source>
        <translation>La conexión con el Asterisk Manager está activa. Retardo: %1ms</translation>
    </message>
    <message>
        <source>A ping to the asterisk server has failed.</source>
        <translation>Ha fallado un ping al servidor Asterisk.</translation>
    </message>
    <message>
        <source>The Asterisk Manager doesn&apos;t reply. Resetting the connection.</source>
        <translation>El Asterisk Manager no responde. Reiniciando la conexión.</translation>
    </message>
</context>
<context>
    <name>KeepAliveThread</name>
    <message>
        <source>Starting keep alive Database monitor.</source>
        <translation>Iniciando el monitor keep alive de la base de datos.</translation>
    </message>
    <message>
        <source>Closing Keep Alive database monitor.</source>
        <translation>Cerrando el monitor Keep Alive de la base de datos.</translation>
    </message>
</context>
<context>
    <name>KestrovaneExtension</name>
    <message>
        <source>Tried to call an empty number.</source>
        <translation>Se ha intentado llamar a un número vacío.</translation>
    </message>
    <message>
        <source>Originating a call to the telephone id %1 at &apos;%2&apos; through context &apos;%3&apos;.</source>
        <translation>Originando una llamada al id de teléfono %1 en &apos;%2&apos; a través del contexto &apos;%3&apos;.</translation>
    </message>
    <message>
        <source>Originating a call to the telephone &apos;%1&apos; through queue&apos;%2&apos; and context &apos;%3&apos;.</source>
        <translation>Originando una llamada al teléfono &apos;%1&apos; a través de la cola &apos;%2&apos; y el contexto &apos;%3&apos;.</translation>
    </message>
    <message>
        <source>Setting the auto attendant variables for the channel &apos;%1&apos;: AutoAttendantFile=&apos;%2&apos; and AutoAttendantContext=&apos;%3&apos;.</source>
        <translation>Fijando las variables del operador automático para el canal &apos;%1&apos;: AutoAttendantFile=&apos;%2&apos; y AutoAttendantContext=&apos;%3&apos;.</translation>
    </message>
    <message>
        <source>Transfering the channel &apos;%1&apos; to &apos;%2&apos;.</source>
        <translation>Transfiriendo el canal &apos;%1&apos; a &apos;%2&apos;.</translation>
    </message>
    <message>
        <source>ERROR: Couldn&apos;t transfer the channel &apos;%1&apos; with the phone id %2 to &apos;%3&apos;: Asterisk refused the %4. %5</source>
        <translation>ERROR: No se ha podido transferir el canal &apos;%1&apos; con el id de teléfono %2 a &apos;%3&apos;: Asterisk ha rechazado la acción %4. %5</translation>
    </message>
    <message>
        <source>Bug: UserEventExtension not loaded!!! Predictive dialing won&apos;t work!</source>
        <translation>Bug: ¡¡¡UserEventExtension no está cargada!!! ¡La marcación predictiva no funcionará!</translation>
    </message>
    <message>
        <source>The user event &apos;%1&apos; with the phone id %2 from the channel &apos;%3&apos; doesn&apos;t come from a call of the dialer. It is ignored.</source>
        <translation>El evento de usuario &apos;%1&apos; con el id de teléfono %2 del canal &apos;%3&apos; no procede de una llamada del marcador. Se ignora.</translation>
    </message>
    <message>
        <source>The channel &apos;%1&apos; corresponds to an answering machine with the phone id %2. The call is going to be hung up.</source>
        <translation>El canal &apos;%1&apos; corresponde a un contestador automático con el id de teléfono %2. Se va a colgar la llamada.</translation>
    </message>
    <message>
        <source>The channel &apos;%1&apos; corresponds to a fax with the phone id %2. The call is going to be hung up.</source>
        <translation>El canal &apos;%1&apos; corresponde a un fax con el id de teléfono %2. Se va a colgar la llamada.</translation>
    </message>
    <message>
        <source>The channel &apos;%1&apos; corresponds to a human with the phone id %2 that is waiting for a response.</source>
        <translation>El canal &apos;%1&apos; corresponde a una persona con el id de teléfono %2 que está esperando respuesta.</translation>
    </message>
    <message>
        <source>The phone id &apos;%1&apos; has been assisted by the automatic attendant.</source>
        <translation>El id de teléfono &apos;%1&apos; ha sido atendido por el operador automático.</translation>
    </message>
    <message>
        <source>The phone id &apos;%1&apos; has been linked with the call id %2.</source>
        <translation>El id de teléfono &apos;%1&apos; se ha vinculado con el id de llamada %2.</translation>
    </message>
</context>
<context>
    <name>LoggerThread</name>
    <message>
        <source>MMM dd hh:mm:ss.zzz</source>
        <translation>dd MMM hh:mm:ss.zzz</translation>
    </message>
    <message>
        <source>Log opened. Kestrovane %1</source>
        <translation>Registro abierto. Kestrovane %1</translation>
    </message>
    <message>
        <source>Log closed</source>
        <translation>Registro cerrado</translation>
    </message>
    <message>
        <source>ERROR: Kestrovane can&apos;t create the log folder &apos;%1&apos;: %2</source>
        <translation>ERROR: Kestrovane no puede crear la carpeta de registro &apos;%1&apos;: %2</translation>
    </message>
    <message>
        <source>ERROR: Kestrovane can&apos;t open the log file &apos;%1&apos;: %2</source>
        <translation>ERROR: Kestrovane no puede abrir el archivo de registro &apos;%1&apos;: %2</translation>
    </message>
    <message numerus="yes">
        <source>ERROR: %n log line(s) could not be written</source>
        <translation>
            <numerusform>ERROR: no se pudo escribir %n línea del registro</numerusform>
            <numerusform>ERROR: no se pudieron escribir %n líneas del registro</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>ManagerThread</name>
    <message>
        <source>Connected successfully to AMI.</source>
        <translation>Conectado correctamente a AMI.</translation>
    </message>
    <message>
        <source>WARNING: Manager Thread had planned a quit but we have set it as ready to be quitted.</source>
        <translation>WARNING: El hilo del Manager tenía previsto cerrarse, pero se ha marcado como listo para cerrarse.</translation>
    </message>
    <message>
        <source>WARNING: The manager thread is running but we don&apos;t are at the event loop.</source>
        <translation>WARNING: El hilo del Manager está en marcha, pero no estamos en el bucle de eventos.</translation>
    </message>
    <message>
        <source>Scheudule request to quit manager thread from %1.</source>
        <translation>Se programa la petición de cerrar el hilo del Manager desde %1.</translation>
    </message>
    <message>
        <source>currently quitting</source>
        <translation>ya se está cerrando</translation>
    </message>
    <message>
        <source>the manager thread is not running.</source>
        <translation>el hilo del Manager no está en marcha.</translation>
    </message>
    <message>
        <source>Ignored request to quit manager thread from %1. Cause: %2</source>
        <translation>Se ignora la petición de cerrar el hilo del Manager desde %1. Causa: %2</translation>
    </message>
    <message>
        <source>Connection error to Asterisk %1.</source>
        <translation>Error de conexión con Asterisk %1.</translation>
    </message>
    <message>
        <source>Insert WebService channel: %1. UniqueId: %2.</source>
        <translation>Se inserta el canal de WebService: %1. UniqueId: %2.</translation>
    </message>
    <message>
        <source>WARNING: %1 was not done: the manager thread is not connected to Asterisk.</source>
        <translation>WARNING: no se ha hecho %1: el hilo del Manager no está conectado a Asterisk.</translation>
    </message>
    <message>
        <source>WARNING: %1 was not done: no extension is registered as %2.</source>
        <translation>WARNING: no se ha hecho %1: no hay ninguna extensión registrada como %2.</translation>
    </message>
    <message>
        <source>Unable to call &apos;%1&apos; on peer &apos;%2&apos;: the peer is not registered or not valid.</source>
        <translation>No se puede llamar a &apos;%1&apos; en el peer &apos;%2&apos;: el peer no está registrado o no es válido.</translation>
    </message>
    <message>
        <source>NewCdr: Trying to set Cdr Data for a variable of an invalid channel  &apos;%1&apos;, by userName %2.</source>
        <translation>NewCdr: Se intenta fijar los datos del Cdr para una variable de un canal no válido &apos;%1&apos;, por userName %2.</translation>
    </message>
    <message>
        <source>Unable to set the content %1 for the Cdr at channel %2.</source>
        <translation>No se puede fijar el contenido %1 del Cdr en el canal %2.</translation>
    </message>
    <message>
        <source>Unable to call the telephone id %1 at &apos;%2&apos;: not connected to the server.</source>
        <translation>No se puede llamar al id de teléfono %1 en &apos;%2&apos;: no hay conexión con el servidor.</translation>
    </message>
    <message>
        <source>Unable to call &apos;%1&apos; to queue &apos;%2&apos;: the queue is not registered or not valid.</source>
        <translation>No se puede llamar a &apos;%1&apos; a la cola &apos;%2&apos;: la cola no está registrada o no es válida.</translation>
    </message>
    <message>
        <source>Transfering channel &apos;%1&apos; to &apos;%2&apos;.</source>
        <translation>Transfiriendo el canal &apos;%1&apos; a &apos;%2&apos;.</translation>
    </message>
    <message>
        <source>unknown</source>
        <translation>desconocido</translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation>Desconocido</translation>
    </message>
</context>
<context>
    <name>MohConfigurationEditor</name>
    <message>
        <source>Couldn&apos;t write %1.</source>
        <translation>No se ha podido escribir %1.</translation>
    </message>
</context>
<context>
    <name>ParkExtension</name>
    <message>
        <source>Tried to unpark an invalid channel (parkedChannel: &apos;%1&apos;, receiver: &apos;%2&apos;).</source>
        <translation>Se ha intentado desaparcar un canal no válido (parkedChannel: &apos;%1&apos;, receptor: &apos;%2&apos;).</translation>
    </message>
    <message>
        <source>Tried to unpark the channel &apos;%1&apos;, which is not parked.</source>
        <translation>Se ha intentado desaparcar el canal &apos;%1&apos;, que no está aparcado.</translation>
    </message>
    <message>
        <source>The channel &apos;%1&apos; is parked on extension &apos;%2&apos;.</source>
        <translation>El canal &apos;%1&apos; está aparcado en la extensión &apos;%2&apos;.</translation>
    </message>
    <message>
        <source>The channel &apos;%1&apos; has been parked on extension &apos;%2&apos;.</source>
        <translation>El canal &apos;%1&apos; se ha aparcado en la extensión &apos;%2&apos;.</translation>
    </message>
    <message>
        <source>The channel &apos;%1&apos; was parked on extension &apos;%2&apos; and has been unparked by &apos;%3&apos;.</source>
        <translation>El canal &apos;%1&apos; estaba aparcado en la extensión &apos;%2&apos; y lo ha desaparcado &apos;%3&apos;.</translation>
    </message>
    <message>
        <source>The channel &apos;%1&apos; was parked on extension &apos;%2&apos; but has given up.</source>
        <translation>El canal &apos;%1&apos; estaba aparcado en la extensión &apos;%2&apos;, pero ha abandonado.</translation>
    </message>
    <message>
        <source>Parked calls read.</source>
        <translation>Llamadas aparcadas leídas.</translation>
    </message>
    <message>
        <source>Permission to park the channel &apos;%1&apos; denied.

Please set the &quot;call&quot; permission of your user in the manager.conf configuration file if you want to be able to park calls.</source>
        <extracomment>Please don&apos;t translate &quot;call&quot; since it&apos;s a keyword.</extracomment>
        <translation>Permiso denegado para aparcar el canal &apos;%1&apos;.

Asigne el permiso &quot;call&quot; a su usuario en el fichero de configuración manager.conf si desea poder aparcar llamadas.</translation>
    </message>
    <message>
        <source>Couldn&apos;t park the channel &apos;%1&apos; because Asterisk doesn&apos;t support it.</source>
        <translation>No se ha podido aparcar el canal &apos;%1&apos; porque Asterisk no lo admite.</translation>
    </message>
    <message>
        <source>Tried to park the channel &apos;%1&apos; but it doesn&apos;t exist.</source>
        <translation>Se ha intentado aparcar el canal &apos;%1&apos;, pero no existe.</translation>
    </message>
    <message>
        <source>Error while trying to park the channel &apos;%1&apos;: %2</source>
        <translation>Error al intentar aparcar el canal &apos;%1&apos;: %2</translation>
    </message>
    <message>
        <source>Permission to unpark the channel &apos;%1&apos; and transfer it to &apos;%2&apos; denied.

Please set the &quot;call&quot; permission of your user in the manager.conf configuration file if you want to be able to park calls.</source>
        <extracomment>Please don&apos;t translate &quot;call&quot; since it&apos;s a keyword.</extracomment>
        <translation>Permiso denegado para desaparcar el canal &apos;%1&apos; y transferirlo a &apos;%2&apos;.

Asigne el permiso &quot;call&quot; a su usuario en el fichero de configuración manager.conf si desea poder aparcar llamadas.</translation>
    </message>
    <message>
        <source>Couldn&apos;t unpark the channel &apos;%1&apos; and transfer it to &apos;%2&apos; because Asterisk doesn&apos;t support it.</source>
        <translation>No se ha podido desaparcar el canal &apos;%1&apos; y transferirlo a &apos;%2&apos; porque Asterisk no lo admite.</translation>
    </message>
    <message>
        <source>Tried to unpark the channel &apos;%1&apos; but it doesn&apos;t exist.</source>
        <translation>Se ha intentado desaparcar el canal &apos;%1&apos;, pero no existe.</translation>
    </message>
    <message>
        <source>Error while trying to unpark the channel &apos;%1&apos;: %2</source>
        <translation>Error al intentar desaparcar el canal &apos;%1&apos;: %2</translation>
    </message>
    <message>
        <source>Couldn&apos;t get the list of parked calls because Asterisk doesn&apos;t support it.</source>
        <translation>No se ha podido obtener la lista de llamadas aparcadas porque Asterisk no lo admite.</translation>
    </message>
    <message>
        <source>Error while trying to get the list of parked calls: %1</source>
        <translation>Error al intentar obtener la lista de llamadas aparcadas: %1</translation>
    </message>
</context>
<context>
    <name>PeerAbstractExtension</name>
    <message>
        <source>%1 peer &apos;%2&apos; status read (%3@%4, status %5).</source>
        <translation>Leído el estado del peer %1 &apos;%2&apos; (%3@%4, estado %5).</translation>
    </message>
    <message>
        <source>%1 peer &apos;%2&apos; status read but ignored (%3@%4, status %5).</source>
        <translation>Leído pero ignorado el estado del peer %1 &apos;%2&apos; (%3@%4, estado %5).</translation>
    </message>
</context>
<context>
    <name>PreviousCallsExtension</name>
    <message>
        <source>Requesting the channel status</source>
        <translation>Solicitando el estado de los canales</translation>
    </message>
    <message>
        <source>Error while trying to get the current active calls: %1</source>
        <translation>Error al intentar obtener las llamadas activas: %1</translation>
    </message>
    <message>
        <source>Details of incoming call from &apos;%1&apos; on context &apos;%2&apos; answered by &apos;%3&apos; with unique id &apos;%4&apos; retrieved.</source>
        <translation>Obtenidos los detalles de la llamada entrante de &apos;%1&apos; en el contexto &apos;%2&apos; contestada por &apos;%3&apos; con identificador único &apos;%4&apos;.</translation>
    </message>
    <message>
        <source>Details of outgoing call from &apos;%1&apos; answered by &apos;%2&apos; on context &apos;%3&apos; with unique id &apos;%4&apos; retrieved.</source>
        <translation>Obtenidos los detalles de la llamada saliente de &apos;%1&apos; contestada por &apos;%2&apos; en el contexto &apos;%3&apos; con identificador único &apos;%4&apos;.</translation>
    </message>
    <message>
        <source>WARNING: %1 call events that came while the calls in progress were read were too many to keep; the oldest were left out.</source>
        <translation>WARNING: %1 eventos de llamada llegados mientras se leían las llamadas en curso eran demasiados para guardarlos; se han descartado los más antiguos.</translation>
    </message>
</context>
<context>
    <name>ProcessPendingLead</name>
    <message>
        <source>ERROR: Error getting Lead %1 data: %2</source>
        <translation>ERROR: obteniendo datos lead %1. %2</translation>
    </message>
    <message>
        <source>ERROR: This lead %1 does not exist</source>
        <translation>ERROR: Este lead &apos;%1&apos; no existe</translation>
    </message>
    <message>
        <source> ERROR: Couldn&apos;t update Lead %1 Data to processed: %2</source>
        <translation>ERROR No se puede actualizar el lead &apos;%1&apos;. Datos a procesar: %2</translation>
    </message>
    <message>
        <source>Wrong Service</source>
        <translation>Servicio incorrecto</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Main</source>
        <translation>Principal</translation>
    </message>
    <message>
        <source>Available</source>
        <translation>Disponible</translation>
    </message>
    <message>
        <source>Processing</source>
        <translation>Procesando</translation>
    </message>
    <message>
        <source>Busy</source>
        <translation>Ocupado</translation>
    </message>
    <message>
        <source>Administration</source>
        <translation>Administración</translation>
    </message>
    <message>
        <source>Support</source>
        <translation>Soporte</translation>
    </message>
    <message>
        <source>In a meeting</source>
        <translation>En una reunión</translation>
    </message>
    <message>
        <source>Away</source>
        <translation>Ausente</translation>
    </message>
    <message>
        <source>Lunch</source>
        <translation>Comida</translation>
    </message>
    <message>
        <source>Back Office</source>
        <translation>Back office</translation>
    </message>
    <message>
        <source>Training</source>
        <translation>Formación</translation>
    </message>
    <message>
        <source>Sick</source>
        <translation>Baja médica</translation>
    </message>
    <message>
        <source>Holiday</source>
        <translation>Vacaciones</translation>
    </message>
    <message>
        <source>Rest</source>
        <translation>Descanso</translation>
    </message>
    <message>
        <source>Parked</source>
        <translation>Aparcado</translation>
    </message>
    <message>
        <source>Reloading config file</source>
        <translation>Recargando el fichero de configuración</translation>
    </message>
</context>
<context>
    <name>QueueExtension</name>
    <message>
        <source>Couldn&apos;t get the list of queues: %1</source>
        <translation>No se ha podido obtener la lista de colas: %1</translation>
    </message>
    <message>
        <source>Couldn&apos;t pause the member &apos;%1&apos;: %2</source>
        <translation>No se ha podido pausar al miembro &apos;%1&apos;: %2</translation>
    </message>
    <message>
        <source>Couldn&apos;t resume the member &apos;%1&apos;: %2</source>
        <translation>No se ha podido reanudar al miembro &apos;%1&apos;: %2</translation>
    </message>
    <message>
        <source>Queue error: %1</source>
        <translation>Error de cola: %1</translation>
    </message>
    <message>
        <source>Requesting the list of queues, their members and their status.</source>
        <translation>Solicitando la lista de colas, sus miembros y su estado.</translation>
    </message>
    <message>
        <source>The member &apos;%1&apos; was added to the queue &apos;%2&apos; (%3, status %4)</source>
        <translation>Se ha añadido el miembro &apos;%1&apos; a la cola &apos;%2&apos; (%3, estado %4)</translation>
    </message>
    <message>
        <source>paused</source>
        <translation>en pausa</translation>
    </message>
    <message>
        <source>not paused</source>
        <translation>sin pausa</translation>
    </message>
    <message>
        <source>The member &apos;%1&apos; was removed from the queue &apos;%2&apos;</source>
        <translation>Se ha quitado el miembro &apos;%1&apos; de la cola &apos;%2&apos;</translation>
    </message>
    <message>
        <source>The channel &apos;%1&apos; has joined the queue &apos;%2&apos;. Uniqueid: &apos;%3&apos;</source>
        <translation>El canal &apos;%1&apos; ha entrado en la cola &apos;%2&apos;. Uniqueid: &apos;%3&apos;</translation>
    </message>
    <message>
        <source>The channel &apos;%1&apos; has left the queue &apos;%2&apos;. Uniqueid: &apos;%3&apos;</source>
        <translation>El canal &apos;%1&apos; ha salido de la cola &apos;%2&apos;. Uniqueid: &apos;%3&apos;</translation>
    </message>
    <message>
        <source>QueueCallerAbandon event received. Queue &apos;%1&apos;. Uniqueid: &apos;%2&apos;.</source>
        <translation>Recibido el evento QueueCallerAbandon. Cola &apos;%1&apos;. Uniqueid: &apos;%2&apos;.</translation>
    </message>
    <message>
        <source>Register new CdrRecorder AbandonedCall. Queue &apos;%1&apos;. Uniqueid: &apos;%2&apos;</source>
        <translation>Se registra una nueva AbandonedCall en el CdrRecorder. Cola &apos;%1&apos;. Uniqueid: &apos;%2&apos;</translation>
    </message>
    <message>
        <source>Request to add &apos;%1&apos; to queue &apos;%2&apos; </source>
        <translation>Petición para añadir &apos;%1&apos; a la cola &apos;%2&apos; </translation>
    </message>
    <message>
        <source>Request to remove &apos;%1&apos; from queue &apos;%2&apos; </source>
        <translation>Petición para quitar &apos;%1&apos; de la cola &apos;%2&apos; </translation>
    </message>
    <message>
        <source>Pausing the member &apos;%1&apos; on queue &apos;%2&apos;.</source>
        <translation>Pausando al miembro &apos;%1&apos; en la cola &apos;%2&apos;.</translation>
    </message>
    <message>
        <source>Resuming the member &apos;%1&apos; on queue &apos;%2&apos;.</source>
        <translation>Reanudando al miembro &apos;%1&apos; en la cola &apos;%2&apos;.</translation>
    </message>
    <message>
        <source>Pausing the member &apos;%1&apos; on all queues.</source>
        <translation>Pausando al miembro &apos;%1&apos; en todas las colas.</translation>
    </message>
    <message>
        <source>Resuming the member &apos;%1&apos; on all queues.</source>
        <translation>Reanudando al miembro &apos;%1&apos; en todas las colas.</translation>
    </message>
</context>
<context>
    <name>RecordExtension</name>
    <message>
        <source>Tried to monitor on channel &apos;%1&apos; but it doesn&apos;t have a uniqueid.</source>
        <translation>Se ha intentado grabar el canal &apos;%1&apos;, pero no tiene uniqueid.</translation>
    </message>
    <message>
        <source>Refused to record the channel &apos;%1&apos; into &apos;%2&apos;: the file name must be a plain name, without folders.</source>
        <translation>Se ha rechazado grabar el canal &apos;%1&apos; en &apos;%2&apos;: el nombre del fichero debe ser un nombre simple, sin carpetas.</translation>
    </message>
    <message>
        <source>Started monitoring on channel &apos;%1&apos;.</source>
        <translation>Iniciada la grabación del canal &apos;%1&apos;.</translation>
    </message>
    <message>
        <source>Stopped monitoring on channel &apos;%1&apos;.</source>
        <translation>Detenida la grabación del canal &apos;%1&apos;.</translation>
    </message>
    <message>
        <source>Permission to start recording the channel &apos;%1&apos; denied.

Please set the &quot;call&quot; permission of your user in the manager.conf configuration file if you want to be able to record calls.</source>
        <extracomment>Please don&apos;t translate &quot;call&quot; since it&apos;s a keyword.</extracomment>
        <translation>Permiso denegado para empezar a grabar el canal &apos;%1&apos;.

Asigne el permiso &quot;call&quot; a su usuario en el fichero de configuración manager.conf si desea poder grabar llamadas.</translation>
    </message>
    <message>
        <source>Couldn&apos;t record the channel &apos;%1&apos; because Asterisk doesn&apos;t support it.</source>
        <translation>No se ha podido grabar el canal &apos;%1&apos; porque Asterisk no lo admite.</translation>
    </message>
    <message>
        <source>Tried to start recording channel &apos;%1&apos; but it doesn&apos;t exist.</source>
        <translation>Se ha intentado empezar a grabar el canal &apos;%1&apos;, pero no existe.</translation>
    </message>
    <message>
        <source>Error while trying to record channel &apos;%1&apos;: %2</source>
        <translation>Error al intentar grabar el canal &apos;%1&apos;: %2</translation>
    </message>
    <message>
        <source>Permission to stop recording the channel &apos;%1&apos; denied.

Please set the &quot;call&quot; permission of your user in the manager.conf configuration file if you want to be able to record calls.</source>
        <extracomment>Please don&apos;t translate &quot;call&quot; since it&apos;s a keyword.</extracomment>
        <translation>Permiso denegado para detener la grabación del canal &apos;%1&apos;.

Asigne el permiso &quot;call&quot; a su usuario en el fichero de configuración manager.conf si desea poder grabar llamadas.</translation>
    </message>
    <message>
        <source>Couldn&apos;t stop recording the channel &apos;%1&apos; because Asterisk doesn&apos;t support it.</source>
        <translation>No se ha podido detener la grabación del canal &apos;%1&apos; porque Asterisk no lo admite.</translation>
    </message>
    <message>
        <source>Tried to stop recording channel &apos;%1&apos; but it doesn&apos;t exist.</source>
        <translation>Se ha intentado detener la grabación del canal &apos;%1&apos;, pero no existe.</translation>
    </message>
    <message>
        <source>Error while trying to stop recording channel &apos;%1&apos;: %2</source>
        <translation>Error al intentar detener la grabación del canal &apos;%1&apos;: %2</translation>
    </message>
</context>
<context>
    <name>RecycleCalls</name>
    <message>
        <source>Wrong Service</source>
        <translation>Servicio erróneo</translation>
    </message>
    <message>
        <source> ERROR: Error connecting database</source>
        <translation> ERROR: Error conectando con la base de datos</translation>
    </message>
    <message>
        <source>%1 ERROR: Error getting agents: %2</source>
        <translation>%1 ERROR: Error obteniendo los agentes: %2</translation>
    </message>
    <message>
        <source>%1 ERROR: Error getting session information for agent %2: %3</source>
        <translation>%1 ERROR: Error obteniendo la sesión del agente %2: %3</translation>
    </message>
    <message>
        <source> ERROR: Unable to get calls to copy in Recycled queue</source>
        <translation> ERROR: No se pudieron obtener las llamadas a copiar en la cola de reciclado</translation>
    </message>
    <message>
        <source>ERROR: Error selecting if exist any sale for this contactId &apos;%1&apos;</source>
        <translation>ERROR: Error comprobando si existe alguna venta para el contacto &apos;%1&apos;</translation>
    </message>
    <message>
        <source>ERROR: Error updating phonenumbers with a recycled campaign</source>
        <translation>ERROR: Error actualizando los teléfonos con una campaña de reciclado</translation>
    </message>
    <message>
        <source>Contact %1 not recycled: campaign %2 has no recycled campaign</source>
        <translation>Contacto %1 no reciclado: la campaña %2 no tiene campaña de reciclado</translation>
    </message>
    <message>
        <source> ERROR: Couldn&apos;t insert log: %1</source>
        <translation> ERROR: No se pudo insertar el histórico: %1</translation>
    </message>
    <message>
        <source>Lead recycled from campaign </source>
        <translation>Lead reciclado desde la campaña </translation>
    </message>
    <message>
        <source> to campaign </source>
        <translation> a la campaña </translation>
    </message>
    <message>
        <source>Contact %1 phones moved from campaing %2 to campaign %3</source>
        <translation>Teléfonos del contacto %1 movidos de la campaña %2 a la campaña %3</translation>
    </message>
</context>
<context>
    <name>RegisterCallWebService</name>
    <message>
        <source>RegisterCall: A lead arrives with this values: type=%1,source=%2,name=%3,phone=%4,mobile=%5</source>
        <translation>RegisterCall: Un lead llega con estos valores:  type=%1,source=%2,name=%3,phone=%4,mobile=%5</translation>
    </message>
    <message>
        <source>RegisterCall: Lead insertion successfully.</source>
        <translation>RegisterCall: Lead insertado satisfactoriamente.</translation>
    </message>
    <message>
        <source>RegisterCall ERROR: Couldn&apos;t insert Lead data for register call</source>
        <translation>RegisterCall ERROR:  No se pudo insertar el lead data para registrar una llamada</translation>
    </message>
    <message>
        <source>RegisterCall ERROR: Couldn&apos;t insert Lead data for register call: %1</source>
        <translation>RegisterCall ERROR: No se pudo insertar el dato de lead para registrar una llamada: %1</translation>
    </message>
    <message>
        <source>RegisterCall ERROR: Error getting Lead data id for register call</source>
        <translation>RegisterCall ERROR: error obteniendo el dato del lead para registrar una llamada</translation>
    </message>
    <message>
        <source>RegisterCall ERROR: Error getting Lead data id for register call: %1</source>
        <translation>RegisterCall ERROR: error obteniendo el dato del lead para registrar una llamada: %1</translation>
    </message>
    <message>
        <source>RegisterCall ERROR: Couldn&apos;t insert Lead phones for register call</source>
        <translation>RegisterCall ERROR: No se pudo insertar el teléfono del lead para registrar una llamada</translation>
    </message>
    <message>
        <source>RegisterCall ERROR: Couldn&apos;t insert Lead phones for register call: %1</source>
        <translation>RegisterCall ERROR: No se pudo insertar el teléfono del lead para registrar una llamada: %1</translation>
    </message>
    <message>
        <source>RegisterCall ERROR: Couldn&apos;t verify Robinson List: %1</source>
        <translation>RegisterCall ERROR: No se pudo verificar la lista robinson: %1</translation>
    </message>
    <message>
        <source>RegisterCall WARNING: Phone %1 not will be inserted due to is in Robinson List</source>
        <translation>RegisterCall WARNING: Teléfono %1 no será insertado debido a que está en la lista robinson</translation>
    </message>
    <message>
        <source>RegisterCall ERROR: Couldn&apos;t verify Duplicated number in system: %1</source>
        <translation>RegisterCall: ERROR verificando numeros duplicados en el sitema: %1</translation>
    </message>
    <message>
        <source>RegisterCall WARNING: Phone %1 not will be inserted due to is Duplicated</source>
        <translation>RegisterCall: WARNING: Teléfono %1 no se insertara debido a que esta Duplicado</translation>
    </message>
    <message>
        <source>RegisterCall WARNING: Couldn&apos;t insert Lead with phones %1,%2 because is duplicate</source>
        <translation>RegisterCall: ALERTA: No se puede inserta el leads con teléfonos %1, %2 porque estan duplicados</translation>
    </message>
    <message>
        <source>RegisterCall WARNING: Couldn&apos;t insert Lead with phones %1,%2 because both phones are in Robinson List</source>
        <translation>RegisterCall ALERTA: No se puede insertar el lead con teléfonos %1, %2 porque ambos teléfonos están en la lista Robinson</translation>
    </message>
    <message>
        <source>Lead inserted with phone </source>
        <translation>Lead insertado con el teléfono </translation>
    </message>
    <message>
        <source> and </source>
        <translation> y </translation>
    </message>
    <message>
        <source>Wrong Service</source>
        <translation>Servicio incorrecto</translation>
    </message>
</context>
<context>
    <name>SearchContacts</name>
    <message>
        <source>ERROR: Error connecting database</source>
        <translation>ERROR: Error conectando a la base de datos</translation>
    </message>
    <message>
        <source>ERROR: Internal error</source>
        <translation>ERROR: Error interno</translation>
    </message>
    <message>
        <source>ERROR: Error getting contacts: %1</source>
        <translation>ERROR: Error obteniendo los contactos: %1</translation>
    </message>
    <message>
        <source>ERROR: Error getting contacts</source>
        <translation>ERROR: Error obteniendo los contactos</translation>
    </message>
    <message>
        <source>WARNING: No contacts could be retrieved</source>
        <translation>WARNING: No se han podido obtener contactos</translation>
    </message>
</context>
<context>
    <name>SetContractingClientData</name>
    <message>
        <source>Wrong Service</source>
        <translation>Servicio incorrecto</translation>
    </message>
</context>
<context>
    <name>SipPeerExtension</name>
    <message>
        <source>Requesting the list of SIP peers.</source>
        <translation>Solicitando la lista de peers SIP.</translation>
    </message>
    <message>
        <source>Permission to get the list of SIP peers denied.

Please set the &quot;system&quot; permission of your user in the manager.conf configuration file. It is required in order to be aware of SIP peers.</source>
        <extracomment>Please don&apos;t translate &quot;system&quot; since it&apos;s a keyword.</extracomment>
        <translation>Permiso denegado para obtener la lista de peers SIP.

Asigne el permiso &quot;system&quot; a su usuario en el fichero de configuración manager.conf. Es necesario para conocer los peers SIP.</translation>
    </message>
    <message>
        <source>Couldn&apos;t get the list of SIP peers because Asterisk doesn&apos;t support it.</source>
        <translation>No se ha podido obtener la lista de peers SIP porque Asterisk no lo admite.</translation>
    </message>
    <message>
        <source>Error while trying to get the list of SIP peers: %1</source>
        <translation>Error al intentar obtener la lista de peers SIP: %1</translation>
    </message>
    <message>
        <source>Permission to get the details about the &apos;%1&apos; peer denied.

Please set the &quot;command&quot; permission of your user in the manager.conf configuration file. It is required in order to be aware of SIP peers.</source>
        <extracomment>Please don&apos;t translate &quot;command&quot; since it&apos;s a keyword.</extracomment>
        <translation>Permiso denegado para obtener los detalles del peer &apos;%1&apos;.

Asigne el permiso &quot;command&quot; a su usuario en el fichero de configuración manager.conf. Es necesario para conocer los peers SIP.</translation>
    </message>
    <message>
        <source>Couldn&apos;t get the details about the SIP &apos;%1&apos; peer because Asterisk doesn&apos;t support it.</source>
        <translation>No se han podido obtener los detalles del peer SIP &apos;%1&apos; porque Asterisk no lo admite.</translation>
    </message>
    <message>
        <source>Error while trying to get the details about the SIP &apos;%1&apos; peer: %2</source>
        <translation>Error al intentar obtener los detalles del peer SIP &apos;%1&apos;: %2</translation>
    </message>
</context>
<context>
    <name>TypologyReport</name>
    <message>
        <source>This configuration doesn&apos;t have any typology associated</source>
        <translation>Esta configuración no tiene ninguna tipología asociada</translation>
    </message>
</context>
<context>
    <name>UserChangesDbAction</name>
    <message>
        <source>ERROR: Couldn&apos;t get the user changes with id higher than %1. %2</source>
        <translation>ERROR: No se han podido obtener los cambios de usuario con id mayor que %1. %2</translation>
    </message>
    <message>
        <source>User &apos;%1&apos; changed his status to &apos;%2&apos;.</source>
        <translation>El usuario &apos;%1&apos; ha cambiado su estado a &apos;%2&apos;.</translation>
    </message>
    <message>
        <source>No user changes with an id higher than %1 found.</source>
        <translation>No se han encontrado cambios de usuario con un id mayor que %1.</translation>
    </message>
</context>
<context>
    <name>UserEventExtension</name>
    <message>
        <source>Couldn&apos;t send a user event because the extension or the context to park calls is wrong.

Please modify your configuration and specify the right settings.</source>
        <translation>No se ha podido enviar un evento de usuario porque la extensión o el contexto para aparcar llamadas son incorrectos.

Modifique la configuración e indique los valores correctos.</translation>
    </message>
    <message>
        <source>Permission to send a user event denied.

Please set the &quot;user&quot; permission (Asterisk 1.4 or above) or the &quot;call&quot; permission (Asterisk 1.2) of your user in the manager.conf configuration file. It is required in order to send notifications of changes.</source>
        <extracomment>Please don&apos;t translate &quot;user&quot; nor &quot;call&quot; since they are keywords.</extracomment>
        <translation>Permiso denegado para enviar un evento de usuario.

Asigne el permiso &quot;user&quot; (Asterisk 1.4 o superior) o el permiso &quot;call&quot; (Asterisk 1.2) a su usuario en el fichero de configuración manager.conf. Es necesario para enviar notificaciones de cambios.</translation>
    </message>
    <message>
        <source>Couldn&apos;t send a user event because Asterisk doesn&apos;t support it. Notification changes won&apos;t work.</source>
        <translation>No se ha podido enviar un evento de usuario porque Asterisk no lo admite. Las notificaciones de cambios no funcionarán.</translation>
    </message>
    <message>
        <source>Error while trying to send a user event: %1</source>
        <translation>Error al intentar enviar un evento de usuario: %1</translation>
    </message>
</context>
<context>
    <name>UserListDbAction</name>
    <message>
        <source>ERROR: Couldn&apos;t get the list of users: %1</source>
        <translation>ERROR: No se ha podido obtener la lista de usuarios: %1</translation>
    </message>
    <message>
        <source>WARNING: No users have been created!</source>
        <translation>WARNING: ¡No se ha creado ningún usuario!</translation>
    </message>
    <message>
        <source>ERROR: Couldn&apos;t get the latest id: %1</source>
        <translation>ERROR: No se ha podido obtener el último id: %1</translation>
    </message>
    <message>
        <source>ERROR: Couldn&apos;t get the login status of the users: %1</source>
        <translation>ERROR: No se ha podido obtener el estado de sesión de los usuarios: %1</translation>
    </message>
    <message>
        <source>WARNING: No details could be retrieved for any of the users.</source>
        <translation>WARNING: No se han podido obtener los detalles de ninguno de los usuarios.</translation>
    </message>
    <message numerus="yes">
        <source>User list retrieved. %n user(s) in the list.</source>
        <translation>
            <numerusform>Lista de usuarios obtenida. %n usuario en la lista.</numerusform>
            <numerusform>Lista de usuarios obtenida. %n usuarios en la lista.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>VersionExtension</name>
    <message>
        <source>Getting the version of Asterisk.</source>
        <translation>Obteniendo la versión de Asterisk.</translation>
    </message>
    <message>
        <source>Warning: Couldn&apos;t find the version of Asterisk. Whisper spy won&apos;t be available. Check the output of the command &quot;show version&quot;.</source>
        <translation>Warning: No se ha podido averiguar la versión de Asterisk. La escucha con susurro no estará disponible. Compruebe la salida del comando &quot;show version&quot;.</translation>
    </message>
    <message>
        <source>Asterisk version: %1</source>
        <translation>Versión de Asterisk: %1</translation>
    </message>
    <message>
        <source>Permission to get the version of Asterisk denied.

If you are using Asterisk 1.4 or below, please set the &quot;command&quot; permission of your user in the manager.conf configuration file. Starting from Asterisk 1.6, the right permission is &quot;system&quot;.</source>
        <extracomment>Please don&apos;t translate &quot;command&quot; nor &quot;system&quot; since they are keywords.</extracomment>
        <translation>Permiso denegado para obtener la versión de Asterisk.

Si utiliza Asterisk 1.4 o anterior, asigne el permiso &quot;command&quot; a su usuario en el fichero de configuración manager.conf. A partir de Asterisk 1.6, el permiso adecuado es &quot;system&quot;.</translation>
    </message>
    <message>
        <source>Couldn&apos;t find the version of Asterisk. Whisper spy won&apos;t be available. %1</source>
        <translation>No se ha podido averiguar la versión de Asterisk. La escucha con susurro no estará disponible. %1</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>Warning</translation>
    </message>
</context>
<context>
    <name>VoiceMailExtension</name>
    <message>
        <source>Tried to get the message count for the mailbox of the peer &apos;%1&apos; but it doesn&apos;t have any mailbox.</source>
        <translation>Se ha intentado obtener el número de mensajes del buzón del peer &apos;%1&apos;, pero no tiene ningún buzón.</translation>
    </message>
    <message>
        <source>Checking the mail box for new messages: %1</source>
        <translation>Comprobando si hay mensajes nuevos en el buzón: %1</translation>
    </message>
    <message>
        <source>Error while trying to check the mailbox &apos;%1&apos;: %2</source>
        <translation>Error al intentar comprobar el buzón &apos;%1&apos;: %2</translation>
    </message>
</context>
<context>
    <name>WebMutex</name>
    <message>
        <source>Wrong Service</source>
        <translation>Servicio incorrecto</translation>
    </message>
    <message>
        <source>A field is empty. Action: %1 - File: %2 - Id: %3 - User: %4</source>
        <translation>Hay un campo vacío. Acción: %1 - Fichero: %2 - Id: %3 - Usuario: %4</translation>
    </message>
    <message>
        <source>Unknown action %1</source>
        <translation>Acción desconocida %1</translation>
    </message>
    <message>
        <source>ERROR: Internal error</source>
        <translation>ERROR: Error interno</translation>
    </message>
    <message>
        <source>ERROR: Error creating the mutex %1 %2: %3</source>
        <translation>ERROR: Error al crear el bloqueo %1 %2: %3</translation>
    </message>
    <message>
        <source>ERROR: Error creating the mutex</source>
        <translation>ERROR: Error al crear el bloqueo</translation>
    </message>
    <message>
        <source>locked by user %1</source>
        <translation>bloqueado por el usuario %1</translation>
    </message>
    <message>
        <source>ERROR: Error removing the mutex %1 %2: %3</source>
        <translation>ERROR: Error al eliminar el bloqueo %1 %2: %3</translation>
    </message>
    <message>
        <source>ERROR: Error removing the mutex</source>
        <translation>ERROR: Error al eliminar el bloqueo</translation>
    </message>
    <message>
        <source>ERROR: Error getting the mutex %1 %2: %3</source>
        <translation>ERROR: Error al obtener el bloqueo %1 %2: %3</translation>
    </message>
    <message>
        <source>ERROR: Error getting the mutex</source>
        <translation>ERROR: Error al obtener el bloqueo</translation>
    </message>
    <message>
        <source>Mutex locked by user %1.</source>
        <translation>Bloqueo en poder del usuario %1.</translation>
    </message>
    <message>
        <source>Free mutex.</source>
        <translation>Bloqueo libre.</translation>
    </message>
</context>
<context>
    <name>exitGracefully</name>
    <message>
        <source>Signal %1 caught. Exiting gracefully...</source>
        <translation>Recibida la señal %1. Saliendo de forma ordenada...</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>ERROR: Kestrovane can&apos;t install its signal handlers.</source>
        <translation>ERROR: Kestrovane no puede instalar sus manejadores de señales.</translation>
    </message>
</context>
<context>
    <name>PredictiveDialerStatus</name>
    <message>
        <source>Wrong Service</source>
        <translation>Servicio incorrecto</translation>
    </message>
    <message>
        <source>Error: the campaignId must be an interger.</source>
        <translation>Error: el campaignId debe ser un entero.</translation>
    </message>
    <message>
        <source>Error: the campaign %1 doesn&apos;t exist or is not valid.</source>
        <translation>Error: la campaña %1 no existe o no es válida.</translation>
    </message>
    <message>
        <source>Error: the campaign %1 is not a predictive dialer campaign.</source>
        <translation>Error: la campaña %1 no es una campaña de marcación predictiva.</translation>
    </message>
</context>
<context>
    <name>GetTimeWorking</name>
    <message>
        <source>Wrong Service</source>
        <translation>Servicio incorrecto</translation>
    </message>
    <message>
        <source>%1 ERROR: Invalid date in %2: &apos;%3&apos;</source>
        <translation>%1 ERROR: Fecha no válida en %2: &apos;%3&apos;</translation>
    </message>
    <message>
        <source>%1 ERROR: Invalid date in %2</source>
        <translation>%1 ERROR: Fecha no válida en %2</translation>
    </message>
    <message>
        <source> ERROR: Error connecting database</source>
        <translation> ERROR conectando a la base de datos</translation>
    </message>
    <message>
        <source> ERROR: Internal error</source>
        <translation> ERROR interno</translation>
    </message>
    <message>
        <source> ERROR: Error getting time working users information: %1</source>
        <translation> ERROR: Error al obtener la información de tiempo trabajado de los usuarios: %1</translation>
    </message>
    <message>
        <source>ERROR: Error getting time working users information</source>
        <translation>ERROR: Error al obtener la información de tiempo trabajado de los usuarios</translation>
    </message>
    <message>
        <source> WARNING: time working users information</source>
        <translation> WARNING: información de tiempo trabajado de los usuarios</translation>
    </message>
    <message>
        <source> WARNING: No time working users in these date-time</source>
        <translation> WARNING: No hay usuarios con tiempo trabajado en estas fechas</translation>
    </message>
</context>
</TS>
