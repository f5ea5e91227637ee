// Client enter: greets the player and hands out a lantern on the first visit.
void main()
{
    object oPC = GetEnteringObject();
    if (!GetIsPC(oPC))
        return;

    SendMessageToPC(oPC, "Welcome to Duskhollow. The lanterns are lit at dusk.");
    if (GetLocalInt(oPC, "DH_HAS_LANTERN") == 0)
    {
        CreateItemOnObject("dh_lantern", oPC);
        SetLocalInt(oPC, "DH_HAS_LANTERN", 1);
    }
}
